#pragma once

#include "FanCore/Platform/Processes.h"
#include "FanCore/Telemetry/AppHeat.h"
#include "FanCore/Telemetry/ProcSample.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

/// Turns successive process snapshots into the programs that used the most
/// energy in between. A plain value, used from one thread.
struct AppTracker {
    /// Each process of the previous update, by pid.
    std::unordered_map<int32_t, ProcSample> last;

    /// One sample per readable process, in the order the platform lists them;
    /// empty when the process list cannot be read.
    static std::vector<ProcSample> snapshot();

    /// The samples for processes as the platform reported them: names decoded
    /// (empty ones become "pid <n>"), CPU time turned into nanoseconds.
    static std::vector<ProcSample> samples(const std::vector<platform::ProcessUsage>& usage,
                                           platform::Timebase timebase);

    /// Average watts and CPU percent per program name since the previous
    /// update, `seconds` ago: the `top` heaviest by watts, then CPU, rounded
    /// to 0.01 W and 0.1 %. Processes new since the previous update, or whose
    /// counters went back, count from the next one. Replaces `last`.
    std::vector<AppHeat> update(const std::vector<ProcSample>& samples, double seconds, int top);
};
