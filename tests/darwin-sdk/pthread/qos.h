// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

#include <pthread.h>
#include <sys/qos.h>

#ifdef __cplusplus
extern "C" {
#endif

int pthread_set_qos_class_self_np(qos_class_t qos_class, int relative_priority);
int pthread_attr_set_qos_class_np(pthread_attr_t* attr, qos_class_t qos_class,
                                  int relative_priority);
int pthread_get_qos_class_np(pthread_t thread, qos_class_t* qos_class, int* relative_priority);

#ifdef __cplusplus
}
#endif
