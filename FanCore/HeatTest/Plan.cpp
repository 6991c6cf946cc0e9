/*
 * Lists each combination of repeat, workload, mode and floor in nested order, then shuffles that
 * list in place with draws from a seeded generator. The loop nesting therefore decides which order
 * a given seed produces.
 */
#include "FanCore/HeatTest/Plan.h"

#include "FanCore/HeatTest/SplitMix.h"

#include <algorithm>
#include <utility>

namespace HeatTest {

std::vector<RunSpec> plan(const std::vector<std::string>& workloads, const std::vector<Mode>& modes,
                          const std::vector<double>& floors, int repeats, uint64_t seed) {
    static const std::vector<double> autoFloors = {0};
    std::vector<RunSpec> runs;
    for (int rep = 1; rep <= std::max(repeats, 1); ++rep) {
        for (const auto& workload : workloads) {
            for (Mode mode : modes) {
                for (double floor : mode == Mode::automatic ? autoFloors : floors)
                    runs.push_back(RunSpec{workload, mode, floor, rep});
            }
        }
    }
    SplitMix random(seed);
    const size_t n = runs.size();
    // Written as j + 1 < n because n - 1 would wrap around for an empty list.
    for (size_t j = 0; j + 1 < n; ++j) {
        const uint64_t r = random.below(n - j);
        if (r != 0) std::swap(runs[j], runs[j + r]);
    }
    return runs;
}

} // namespace HeatTest
