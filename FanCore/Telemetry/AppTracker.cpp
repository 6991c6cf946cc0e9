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

std::vector<AppHeat> AppTracker::update(const std::vector<ProcSample>& samples, double seconds,
                                        int top) {
    // Written so that NaN also falls back to the tiny interval.
    const double dt = seconds > 1e-9 ? seconds : 1e-9;

    // The new snapshot replaces the old one node by node, so that a process
    // seen before keeps its node and its name's storage: once a second with
    // a thousand processes, that is most of what an update would allocate.
    std::unordered_map<int32_t, ProcSample> previous;
    previous.swap(last);
    last.reserve(samples.size());

    // Programs in the order first met, so ties keep a repeatable order. The
    // names stay in `samples` for the whole call.
    std::vector<AppHeat> programs;
    std::unordered_map<std::string_view, size_t> index;
    for (const ProcSample& sample : samples) {
        // The first sample of a pid counts; a second one finds its node gone.
        auto node = previous.extract(sample.pid);
        if (!node) {
            last.try_emplace(sample.pid, sample);
            continue;
        }
        const ProcSample& before = node.mapped();
        if (before.start == sample.start && sample.energyNJ >= before.energyNJ &&
            sample.cpuNS >= before.cpuNS) {
            const auto [slot, isNew] = index.try_emplace(sample.name, programs.size());
            if (isNew) programs.push_back(AppHeat{sample.name, 0, 0});
            AppHeat& program = programs[slot->second];
            program.watts += static_cast<double>(sample.energyNJ - before.energyNJ) / 1e9 / dt;
            program.cpu += static_cast<double>(sample.cpuNS - before.cpuNS) / 1e9 / dt * 100;
        }
        node.mapped() = sample;
        last.insert(std::move(node));
    }

    std::erase_if(programs, [](const AppHeat& p) { return p.watts <= 0 && p.cpu <= 0; });
    // Only the first `top` are wanted, in order: heaviest watts, then CPU,
    // then the order first met.
    const size_t kept = std::min(programs.size(), static_cast<size_t>(std::max(top, 0)));
    std::vector<size_t> order(programs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](size_t a, size_t b) {
                          const AppHeat& x = programs[a];
                          const AppHeat& y = programs[b];
                          if (x.watts != y.watts) return x.watts > y.watts;
                          if (x.cpu != y.cpu) return x.cpu > y.cpu;
                          return a < b;
                      });
    std::vector<AppHeat> ranked;
    ranked.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        AppHeat& program = programs[order[i]];
        ranked.push_back(AppHeat{std::move(program.name), text::rounded(program.watts, 2),
                                 text::rounded(program.cpu, 1)});
    }
    return ranked;
}
