// For the compile check of the macOS files only: the x86-64 C library's list
// of missing functions for a 64-bit target (see bits/wordsize.h beside).
#include <gnu/stubs-64.h>
