#include "FanCore/Telemetry/AppTracker.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

std::vector<ProcSample> AppTracker::snapshot() {
    // Reused across calls: the service takes a snapshot every second.
    thread_local std::vector<platform::ProcessUsage> usage;
    platform::readProcesses(usage);
    return samples(usage, platform::absoluteTimebase());
}

std::vector<ProcSample> AppTracker::samples(const std::vector<platform::ProcessUsage>& usage,
                                            platform::Timebase timebase) {
    const uint64_t numer = timebase.numer;
    const uint64_t denom = timebase.denom > 1 ? timebase.denom : 1;
    std::vector<ProcSample> result;
    result.reserve(usage.size());
    for (const platform::ProcessUsage& process : usage) {
        ProcSample& sample = result.emplace_back();
        sample.pid = process.pid;
        sample.start = process.start;
        const size_t length = strnlen(process.name.data(), process.name.size());
        sample.name = text::validUTF8(std::string_view(process.name.data(), length));
        if (sample.name.empty()) sample.name = "pid " + std::to_string(process.pid);
        sample.energyNJ = process.energyNJ;
        // Unsigned 64-bit, multiplication first, truncating division.
        sample.cpuNS = process.cpuTime * numer / denom;
    }
    return result;
}

const ProcSample* AppTracker::known(int32_t pid) const {
    const auto found = known_.find(pid);
    return found == known_.end() ? nullptr : &found->second.sample;
}

uint32_t AppTracker::programOf(const std::string& name) {
    const auto [slot, isNew] = programIndex_.try_emplace(name, uint32_t(programs_.size()));
    if (isNew) programs_.push_back(Program{name});
    return slot->second;
}

void AppTracker::forgetPrograms() {
    programs_.clear();
    programIndex_.clear();
    for (auto& [pid, process] : known_)
        process.program = noProgram;
}

std::vector<AppHeat> AppTracker::update(const std::vector<ProcSample>& samples, double seconds,
                                        int top) {
    // Written so that NaN also falls back to the tiny interval.
    const double dt = seconds > 1e-9 ? seconds : 1e-9;
    const uint64_t update = ++updates_;
    // Names of processes long gone are let go now and then, so that a week
    // of short-lived programs does not grow the table without end.
    if (programs_.size() > 4096 && programs_.size() > 4 * known_.size()) forgetPrograms();

    // A process seen before is updated where it is; its program is the one
    // its name had, unless the name changed. Programs are counted in the
    // order first met, so ties keep a repeatable order.
    counted_.clear();
    for (const ProcSample& sample : samples) {
        const auto [found, isNew] = known_.try_emplace(sample.pid);
        Known& process = found->second;
        if (!isNew && process.seenIn == update) continue; // the pid's second sample
        process.seenIn = update;
        const ProcSample& before = process.sample;
        const bool counts = !isNew && before.start == sample.start &&
                            sample.energyNJ >= before.energyNJ && sample.cpuNS >= before.cpuNS;
        const uint64_t energy = counts ? sample.energyNJ - before.energyNJ : 0;
        const uint64_t cpu = counts ? sample.cpuNS - before.cpuNS : 0;
        if (process.program == noProgram || before.name != sample.name)
            process.program = programOf(sample.name);
        process.sample = sample;
        if (!counts) continue;
        Program& program = programs_[process.program];
        if (program.countedIn != update) {
            program.countedIn = update;
            program.watts = program.cpu = 0;
            counted_.push_back(process.program);
        }
        program.watts += static_cast<double>(energy) / 1e9 / dt;
        program.cpu += static_cast<double>(cpu) / 1e9 / dt * 100;
    }
    std::erase_if(known_, [&](const auto& entry) { return entry.second.seenIn != update; });

    std::erase_if(counted_, [&](uint32_t slot) {
        return programs_[slot].watts <= 0 && programs_[slot].cpu <= 0;
    });
    // Only the first `top` are wanted, in order: heaviest watts, then CPU,
    // then the order first met.
    const size_t kept = std::min(counted_.size(), static_cast<size_t>(std::max(top, 0)));
    order_.resize(counted_.size());
    for (size_t i = 0; i < order_.size(); ++i)
        order_[i] = i;
    std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(kept),
                      order_.end(), [&](size_t a, size_t b) {
                          const Program& x = programs_[counted_[a]];
                          const Program& y = programs_[counted_[b]];
                          if (x.watts != y.watts) return x.watts > y.watts;
                          if (x.cpu != y.cpu) return x.cpu > y.cpu;
                          return a < b;
                      });
    std::vector<AppHeat> ranked;
    ranked.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        const Program& program = programs_[counted_[order_[i]]];
        ranked.push_back(AppHeat{program.name, text::rounded(program.watts, 2),
                                 text::rounded(program.cpu, 1)});
    }
    return ranked;
}
