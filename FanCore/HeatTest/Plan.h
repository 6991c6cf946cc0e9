#pragma once

#include "FanCore/Control/Mode.h"
#include "FanCore/HeatTest/RunSpec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HeatTest {

/// The runs of a test in a reproducible shuffled order. Before the shuffle:
/// for each repeat r from 1 to `repeats` (at least 1), each workload in
/// order, each mode in order, each floor of the mode (only 0 for auto, every
/// element of `floors` for the others), RunSpec{workload, mode, floor, r};
/// duplicates stay. Then a forward Fisher–Yates shuffle with
/// SplitMix(seed).below: equal inputs and seeds give the same order on every
/// machine.
std::vector<RunSpec> plan(const std::vector<std::string>& workloads, const std::vector<Mode>& modes,
                          const std::vector<double>& floors, int repeats, uint64_t seed);

} // namespace HeatTest
