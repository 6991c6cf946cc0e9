#pragma once

#include <cstdint>
#include <string>

/// One process at one moment, as read from the operating system.
struct ProcSample {
    int32_t pid = 0;
    /// Start time in the platform's absolute-time units; with `pid` it
    /// identifies one process (a reused pid has another start).
    uint64_t start = 0;
    /// The short name as UTF-8; "pid <n>" when the platform gives none.
    std::string name;
    /// Energy used since the process started, in nanojoules.
    uint64_t energyNJ = 0;
    /// User plus system CPU time since the process started, in nanoseconds.
    uint64_t cpuNS = 0;

    bool operator==(const ProcSample&) const = default;
};
