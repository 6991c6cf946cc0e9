// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

// The quality-of-service classes of threads: named constants over an
// unsigned integer type.
enum : unsigned int {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};
typedef unsigned int qos_class_t;

#define QOS_MIN_RELATIVE_PRIORITY (-15)

#ifdef __cplusplus
extern "C" {
#endif

qos_class_t qos_class_self(void);

#ifdef __cplusplus
}
#endif
