// Not reported: a Linux-only call is accepted in this folder.
int channel() { return memfd_create("x", 0); }
