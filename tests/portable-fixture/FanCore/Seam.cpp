// Reported: a Linux-only name above the platform seam.
long modified(const struct stat& info) { return info.st_mtim.tv_sec; }
// Not reported: a longer name that only contains one.
int mtim_count, accept4ever;
