// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
//
// The C library of the checking machine gives struct stat; the Mac names its
// modification time st_mtimespec where this one says st_mtim.
#pragma once

#include_next <sys/stat.h>

#define st_mtimespec st_mtim
