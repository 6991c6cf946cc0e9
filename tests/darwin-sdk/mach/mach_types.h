// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

#include <stdint.h>

// The Mach types of a 64-bit Mac.
typedef unsigned int natural_t;
typedef int integer_t;
typedef int kern_return_t;
typedef natural_t mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t task_port_t;
typedef mach_port_t host_t;
typedef mach_port_t vm_map_t;
typedef uintptr_t vm_offset_t;
typedef vm_offset_t vm_address_t;
typedef uintptr_t vm_size_t;
typedef natural_t mach_msg_type_number_t;

#define KERN_SUCCESS 0
