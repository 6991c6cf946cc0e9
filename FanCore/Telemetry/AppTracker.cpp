#include "FanCore/Telemetry/AppTracker.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cstring>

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

std::vector<AppHeat> AppTracker::update(const std::vector<ProcSample>& samples, double seconds,
                                        int top) {
    // Written so that NaN also falls back to the tiny interval.
    const double dt = seconds > 1e-9 ? seconds : 1e-9;

    // Programs in the order first met, so ties keep a repeatable order.
    std::vector<AppHeat> programs;
    std::unordered_map<std::string, size_t> index;
    for (const ProcSample& sample : samples) {
        const auto previous = last.find(sample.pid);
        if (previous == last.end()) continue;
        const ProcSample& before = previous->second;
        if (before.start != sample.start || sample.energyNJ < before.energyNJ ||
            sample.cpuNS < before.cpuNS)
            continue;
        const auto [slot, isNew] = index.try_emplace(sample.name, programs.size());
        if (isNew) programs.push_back(AppHeat{sample.name, 0, 0});
        AppHeat& program = programs[slot->second];
        program.watts += static_cast<double>(sample.energyNJ - before.energyNJ) / 1e9 / dt;
        program.cpu += static_cast<double>(sample.cpuNS - before.cpuNS) / 1e9 / dt * 100;
    }

    last.clear();
    for (const ProcSample& sample : samples)
        last.try_emplace(sample.pid, sample);

    std::erase_if(programs, [](const AppHeat& p) { return p.watts <= 0 && p.cpu <= 0; });
    std::stable_sort(programs.begin(), programs.end(), [](const AppHeat& a, const AppHeat& b) {
        if (a.watts != b.watts) return a.watts > b.watts;
        return a.cpu > b.cpu;
    });
    if (programs.size() > static_cast<size_t>(std::max(top, 0))) programs.resize(std::max(top, 0));
    for (AppHeat& program : programs) {
        program.watts = text::rounded(program.watts, 2);
        program.cpu = text::rounded(program.cpu, 1);
    }
    return programs;
}
