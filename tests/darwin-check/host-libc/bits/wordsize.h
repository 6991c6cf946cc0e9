// For the compile check of the macOS files only: this machine's C library
// stands in for the Mac's, and its x86-64 headers know 64 bits only by
// __x86_64__. The check's target is a 64-bit ARM Mac, whose word is 64 bits.
#define __WORDSIZE 64
#define __WORDSIZE_TIME64_COMPAT32 1
#define __SYSCALL_WORDSIZE 64
