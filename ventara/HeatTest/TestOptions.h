#pragma once

#include "FanCore/Control/Mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// The validated options of one heat test.
struct TestOptions {
    /// Workloads to run, each one of Workload::kinds; duplicates stay.
    std::vector<std::string> workloads{"cpu"};
    /// Fan modes to try; never custom.
    std::vector<Mode> modes{Mode::quiet, Mode::balanced, Mode::performance, Mode::max};
    /// Minimum fan percentages paired with every mode except auto.
    std::vector<double> floors{0};
    /// Repeats of every combination, 1 to 5.
    int repeats = 3;
    /// Length of each load phase in seconds, 20 to 600.
    int seconds = 60;
    /// Most seconds to wait for idle before a load.
    double idleMax = 300;
    /// Most seconds to wait for cool-down after a load.
    double coolMax = 300;
    /// Room temperature in °C, 0 to 45; only reported.
    std::optional<double> room;
    /// Seed of the plan's shuffle.
    uint64_t seed;

    /// The defaults; the seed is the current time in whole seconds since 1970.
    TestOptions();

    bool operator==(const TestOptions&) const = default;

    /// The options in `args` (every argument after the program name, "test"
    /// included), or the message of the first bad one. --quick is applied
    /// first, the options given explicitly after it.
    static std::variant<TestOptions, std::string> parsed(const std::vector<std::string>& args);

    /// The options in `args`; a bad one ends the program through fail with its
    /// message and status 2, before anything is changed.
    static TestOptions parse(const std::vector<std::string>& args);
};
