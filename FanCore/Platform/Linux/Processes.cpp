#include "FanCore/Platform/Processes.h"

#include "FanCore/Platform/Linux/ProcessTable.h"

// Each process is read, once a second:
//
// - CPU time: the process's CPU-time clock (clock_getcpuclockid), the total
//   of all its threads in nanoseconds, in one system call: the cheapest call
//   that gives it. /proc/<pid>/stat carries the same in clock ticks, but a
//   tick is 10 ms and generating that line costs the kernel twice as much.
// - Identity: a pidfd per known process, all in one epoll set, so the
//   processes that exited since the last look come out of one call. A pid
//   found to belong to an exited process is read again as a new process, so
//   a reused pid is never read as the old process. Without a pidfd (old
//   kernel, descriptor budget spent) a process is read whole every time.
// - Name and start: from /proc/<pid>/stat when the process is new, and then
//   only when it ran since its name was read (ProcessNames.h).
// - Ended processes: one that has ended but is not yet reaped by its parent
//   is still listed, with the CPU time it ended with, until it is reaped.
//   macOS answers proc_pid_rusage for such a process from the usage it ended
//   with, and lists it, so both systems count a program's last second of work
//   the same way instead of losing it whenever the snapshot comes between the
//   end and the reaping.
// - Which processes exist: the /proc listing, which costs the kernel about
//   half as much as the CPU times. It is skipped while the kernel's count of
//   created tasks stands still and every listed process is watched: the
//   known processes less those reaped are then all there are.
//
// Linux has no per-process energy counter, so energy comes from a power
// model: every nanosecond a process spends on a CPU costs the power of one
// busy core (3 W, about an Apple-silicon core under load, averaged over
// performance and efficiency cores), and nothing otherwise. The energy is
// thus cumulative since the process started and grows exactly with its CPU
// time; 1 ns at 1 W is 1 nJ.
//
// Absolute-time units here are nanoseconds; the start is the kernel's start
// time since boot (in clock ticks) turned into nanoseconds. Pids are handed
// out in rising order up to pid_max before one comes back, which takes far
// longer than a tick, so a reused pid has a later start.
namespace platform {

Timebase absoluteTimebase() {
    return {1, 1};
}

void readProcesses(std::vector<ProcessUsage>& out) {
    // Made once, on first use, whichever thread comes first; each read takes
    // the table's own lock.
    static ProcessTable table;
    table.read(out);
}

} // namespace platform
