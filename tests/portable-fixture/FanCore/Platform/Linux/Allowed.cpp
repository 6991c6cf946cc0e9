// Not reported: the same Linux-only field is accepted below the platform seam.
long modified(const struct stat& info) { return info.st_mtim.tv_sec; }
