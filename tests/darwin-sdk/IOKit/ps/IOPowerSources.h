// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

CFTypeRef IOPSCopyPowerSourcesInfo(void) CF_RETURNS_RETAINED;
// Belongs to the snapshot: valid while it is, and not released by the caller.
CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef snapshot);

#ifdef __cplusplus
}
#endif
