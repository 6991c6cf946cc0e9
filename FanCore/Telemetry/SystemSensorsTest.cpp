/*
 * Runs tables of recorded readings through the one-parameter overloads, so the results don't
 * depend on the hardware of the machine running the tests.
 */
#include "FanCore/Telemetry/SystemSensors.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(GPUBusy, FoldsToBusiest) {
    struct Case {
        std::optional<std::vector<double>> readings;
        std::optional<double> busy;
    };
    // Both orders of 35 and 60 show that position doesn't matter. An empty list and an absent one
    // both give an absent result, not 0.
    const std::vector<Case> cases = {
        {std::vector<double>{35, 60}, 60.0},  {std::vector<double>{60, 35}, 60.0},
        {std::vector<double>{12.5}, 12.5},    {std::vector<double>{-3}, 0.0},
        {std::vector<double>{NAN, 20}, 20.0}, {std::vector<double>{}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.readings));
        EXPECT_EQ(gpuBusy(c.readings), c.busy);
    }
}

TEST(PluggedIn, OnlyACPowerIsMains) {
    struct Case {
        std::optional<std::string> source;
        std::optional<bool> plugged;
    };
    // The match is exact, including case. An empty string is still a present source and gives
    // false; only an absent one gives an absent answer.
    const std::vector<Case> cases = {
        {"AC Power", true}, {"Battery Power", false},     {"UPS Power", false}, {"ac power", false},
        {"", false},        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source));
        EXPECT_EQ(pluggedIn(c.source), c.plugged);
    }
}

} // namespace
