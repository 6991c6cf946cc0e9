// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
//
// The C library of the checking machine gives the POSIX threads; on a Mac,
// <pthread.h> also brings the quality-of-service calls.
#pragma once

#include_next <pthread.h>
#include <pthread/qos.h>
