#pragma once

#include <cstdint>

// When a process reader looks at a known process's name again. Reading a
// name costs as much as the rest of a process's reading, and names rarely
// change, so readers keep the name they read when the process was new.
namespace platform {

/// Snapshots between two looks at the name of a process that keeps running.
constexpr uint64_t nameRefreshPeriod = 32;

/// Whether the name of a known process is read again in snapshot `snapshot`.
/// A process changes its name only by running (exec, or renaming itself), so
/// one whose CPU time `cpu` has not moved since `cpuAtName`, its CPU time
/// read before its name was, keeps the name. One that ran is looked at again
/// in the snapshot after the one that found it (`firstSeen`), which shows a
/// child caught between fork and exec as the program it became, and after
/// that every `nameRefreshPeriod` snapshots, in turn by pid so that the
/// reads spread over the period.
inline bool nameDue(uint64_t snapshot, uint64_t firstSeen, int32_t pid, uint64_t cpu,
                    uint64_t cpuAtName) {
    if (cpu == cpuAtName) return false;
    return snapshot == firstSeen + 1 ||
           (static_cast<uint64_t>(static_cast<uint32_t>(pid)) + snapshot) % nameRefreshPeriod == 0;
}

} // namespace platform
