#pragma once

#include <cstdint>
#include <optional>

// The time slice the Linux scheduler gives a thread of the ordinary policies.
// Since Linux 6.12 a thread may ask for its own (0.1 to 100 ms); a shorter one
// is served sooner when the thread wakes. A new thread inherits its creator's.
namespace platform {

/// The calling thread's slice in nanoseconds; absent when the kernel does not
/// report one (before 6.12 it answers 0 for these policies).
std::optional<uint64_t> timeSlice();

/// Asks for a slice of `nanoseconds` for the calling thread, 0 for the
/// kernel's default; its policy and nice value stay. False when the thread is
/// not under SCHED_OTHER or SCHED_BATCH or the kernel refused. Kernels before
/// 6.12 accept and ignore the request.
bool setTimeSlice(uint64_t nanoseconds);

} // namespace platform
