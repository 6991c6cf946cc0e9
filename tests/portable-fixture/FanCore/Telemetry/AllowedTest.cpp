// Not reported: a test may name a Linux-only /proc path.
const char* path = "/proc/self/comm";
