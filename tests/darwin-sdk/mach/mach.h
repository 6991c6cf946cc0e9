// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

#include <mach/mach_types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The task's own port: a variable behind a macro, as on a Mac.
extern mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_

mach_port_t mach_host_self(void);

// host_processor_info and the CPU load flavour (mach/processor_info.h,
// mach/machine.h).
typedef int processor_flavor_t;
typedef integer_t* processor_info_t;
typedef integer_t* processor_info_array_t;

#define PROCESSOR_CPU_LOAD_INFO 2

// Counters per processor: user, system, idle, nice.
#define CPU_STATE_MAX 4

kern_return_t host_processor_info(host_t host, processor_flavor_t flavor,
                                  natural_t* out_processor_count,
                                  processor_info_array_t* out_processor_info,
                                  mach_msg_type_number_t* out_processor_infoCnt);

// mach/vm_map.h
kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size);

#ifdef __cplusplus
}
#endif
