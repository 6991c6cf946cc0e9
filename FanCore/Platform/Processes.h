#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The processes of the machine as the platform reports them. Names are raw
// bytes and times are in the platform's absolute-time units: naming and unit
// conversion happen above this seam, the same on every platform.
namespace platform {

/// One process at one moment.
struct ProcessUsage {
    int32_t pid = 0;
    /// The process's start in absolute-time units; with `pid` it tells one
    /// process from a later one that reuses the pid.
    uint64_t start = 0;
    /// The short name's bytes up to the first zero byte; any bytes, maybe none.
    std::string name;
    /// User plus system CPU time since the process started, in absolute-time
    /// units.
    uint64_t cpuTime = 0;
    /// Energy used since the process started, in nanojoules.
    uint64_t energyNJ = 0;
};

/// The ratio that turns absolute-time units into nanoseconds
/// (units × numer ÷ denom).
struct Timebase {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

Timebase absoluteTimebase();

/// Fills `out` with every process that could be read, in the order in which
/// the platform lists the process ids; processes that exit or cannot be read
/// are left out. `out`'s storage is reused. Empty when the list cannot be read.
/// Safe to call from several threads.
void readProcesses(std::vector<ProcessUsage>& out);

} // namespace platform
