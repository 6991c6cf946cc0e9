#pragma once

#include "FanCore/Platform/Processes.h"
#include "FanCore/Telemetry/AppHeat.h"
#include "FanCore/Telemetry/ProcSample.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/// Turns successive process snapshots into the programs that used the most
/// energy in between. A plain value, used from one thread.
class AppTracker {
  public:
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
    /// counters went back, count from the next one. Of two samples of one
    /// pid, the first counts and is kept.
    std::vector<AppHeat> update(const std::vector<ProcSample>& samples, double seconds, int top);

    /// The processes of the last update.
    size_t knownCount() const { return known_.size(); }
    /// The last update's sample of `pid`; null when it had none.
    const ProcSample* known(int32_t pid) const;

  private:
    static constexpr uint32_t noProgram = UINT32_MAX;

    // A process of the last update, with its program's place in programs_
    // while its name stays the same, so that a name is looked up only when
    // a process is new or renamed.
    struct Known {
        ProcSample sample;
        uint32_t program = noProgram;
        uint64_t seenIn = 0;
    };

    // A program name met so far, and what its processes used in this update.
    struct Program {
        std::string name;
        double watts = 0;
        double cpu = 0;
        uint64_t countedIn = 0;
    };

    uint32_t programOf(const std::string& name);
    void forgetPrograms();

    std::unordered_map<int32_t, Known> known_;
    std::vector<Program> programs_;
    std::unordered_map<std::string, uint32_t> programIndex_;
    uint64_t updates_ = 0;
    // Reused by every update: the programs counted, in the order first met.
    std::vector<uint32_t> counted_;
    std::vector<size_t> order_;
};
