#pragma once

#include "FanCore/Platform/Processes.h"

#include <cstdint>
#include <string_view>
#include <vector>

// What the Linux process readers share: the power model (see Processes.cpp)
// and the filling of a snapshot's entries.
namespace platform {

/// The power of one busy core, which every nanosecond on a CPU costs.
constexpr uint64_t busyCoreWatts = 3;

inline void fillUsage(ProcessUsage& usage, int32_t pid, uint64_t start, std::string_view name,
                      uint64_t cpu) {
    usage.pid = pid;
    usage.start = start;
    usage.name.assign(name);
    usage.cpuTime = cpu;
    usage.energyNJ = cpu * busyCoreWatts;
}

/// The next slot of `out`, reusing what a previous snapshot left there.
inline ProcessUsage& slot(std::vector<ProcessUsage>& out, size_t count) {
    if (count == out.size()) out.emplace_back();
    return out[count];
}

} // namespace platform
