/*
 * Checks how runs are condensed into medians and how the best setting is chosen from them. The run
 * helper feeds summarize with whole runs, while the summary helper builds rows directly, so the
 * choice made by best is tested apart from the grouping and rounding. Both helpers fill in fixed
 * figures, and a test changes only those it is about.
 */
#include "FanCore/HeatTest/Summary.h"

#include <gtest/gtest.h>

using HeatTest::SettingSummary;

namespace {

// The pressure percentages and the slowdown temperature are left at their defaults. The cooldown
// of 60 is set, so a test of a missing one has to clear it.
RunResult run(std::string workload, Mode mode, double floor, double ops) {
    return RunResult{.spec = {std::move(workload), mode, floor, 1},
                     .start = text::fromEpochSeconds(1741352709),
                     .baseline = 40,
                     .peak = 80,
                     .heatRate = 0.5,
                     .meanRPM = 3000,
                     .opsPerSec = ops,
                     .cooldown = 60};
}

// The workload is the same for each row, so rows made here compete with one another in best unless
// a test renames the workload.
SettingSummary summary(std::string setting, double ops, double rpm, double heavyPct) {
    return SettingSummary{.workload = "cpu",
                          .setting = std::move(setting),
                          .runs = 1,
                          .ops = ops,
                          .rpm = rpm,
                          .heavyPct = heavyPct};
}

} // namespace

// Two repeats make each median the mean of both values, which puts several results on a rounding
// step.
TEST(Summarize, MediansOfTheRepeats) {
    auto a = run("cpu", Mode::balanced, 0, 100), b = run("cpu", Mode::balanced, 0, 110);
    a.cooldown = 80;
    // One repeat without a cooldown is enough to leave the summary without one, although the other
    // has 80.
    b.cooldown = std::nullopt;
    a.peak = 81.26;
    b.peak = 82.0;
    // The median is 3000.5, which rounds away from zero to 3001.
    a.meanRPM = 3000;
    b.meanRPM = 3001;
    a.heatRate = 0.5;
    b.heatRate = 0.5005;
    a.heavyPct = 10;
    b.heavyPct = 0;
    a.slowdownPct = 3;
    b.slowdownPct = 4;
    // Only this repeat has a slowdown temperature, and the summary still reports it, rounded from
    // 85.04 to 85.0.
    a.slowdownTemp = 85.04;
    const auto s = HeatTest::summarize({a, b});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], (SettingSummary{.workload = "cpu",
                                    .setting = "balanced",
                                    .runs = 2,
                                    .ops = 105.0,
                                    .opsSpread = 9.5,
                                    .peak = 81.6,
                                    .rpm = 3001,
                                    .heavyPct = 5.0,
                                    .slowdownPct = 3.5,
                                    .cooldown = std::nullopt,
                                    .heatRate = 0.5,
                                    .slowdownTemp = 85.0}));

    b.cooldown = 90;
    a.slowdownTemp = std::nullopt;
    // The third run brings the helper's cooldown of 60, so all three have one and the middle value
    // counts.
    const auto again = HeatTest::summarize({a, b, run("cpu", Mode::balanced, 0, 0)});
    EXPECT_EQ(again[0].cooldown, 80); // 80, 90 and 60
    // With an even number of runs the two middle values are averaged: (80 + 90) / 2 = 85.
    EXPECT_EQ(HeatTest::summarize({a, b})[0].cooldown, 85);
    EXPECT_EQ(again[0].slowdownTemp, std::nullopt);
    // No work done: no spread.
    EXPECT_EQ(HeatTest::summarize({run("cpu", Mode::max, 0, 0), run("cpu", Mode::max, 0, 0)})[0]
                  .opsSpread,
              0);
}

// The floors 30.2 and 30.9 are both cut to 30, so those runs form one group with a median of (100
// + 102) / 2 = 101. The settings max and quiet tie at 120, and max leads because its run came
// first.
TEST(Summarize, GroupsBySettingAndSortsByWorkloadThenWork) {
    const auto s = HeatTest::summarize({
        run("mem", Mode::quiet, 0, 50),
        run("cpu", Mode::balanced, 30.2, 100),
        run("cpu", Mode::max, 0, 120),
        run("cpu", Mode::balanced, 30.9, 102),
        run("cpu", Mode::quiet, 0, 120),
        run("half", Mode::max, 0, 70),
    });
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& x : s)
        order.emplace_back(x.workload, x.setting);
    EXPECT_EQ(order,
              (std::vector<std::pair<std::string, std::string>>{{"cpu", "max"},
                                                                {"cpu", "quiet"},
                                                                {"cpu", "balanced floor 30%"},
                                                                {"half", "max"},
                                                                {"mem", "quiet"}}));
    EXPECT_EQ(s[2].runs, 2);
    EXPECT_EQ(s[2].ops, 101);
    EXPECT_TRUE(HeatTest::summarize({}).empty());
}

// Each case isolates one step of the choice: the pressure filter, the 2 % limit, the fan speed,
// the work done and last the given order.
TEST(Best, NoHeavyPressureThenMostWorkThenQuietest) {
    // Without heavy pressure: 100 and 99 are within 2 %, the quieter wins.
    auto best = HeatTest::best(
        {summary("a", 120, 2000, 12.5), summary("b", 100, 4000, 0), summary("c", 99, 3000, 0)});
    EXPECT_EQ(best.at("cpu").setting, "c");
    // All under heavy pressure: only the 120 setting is within 2 % of the top.
    best = HeatTest::best(
        {summary("a", 120, 2000, 12.5), summary("b", 100, 4000, 1), summary("c", 99, 1000, 3)});
    EXPECT_EQ(best.at("cpu").setting, "a");
    // 97.9 is below 98 % of 100, however quiet.
    best = HeatTest::best({summary("a", 100, 4000, 0), summary("b", 97.9, 1000, 0)});
    EXPECT_EQ(best.at("cpu").setting, "a");
    // 98 lies exactly on the limit and still qualifies, so the lower fan speed decides.
    best = HeatTest::best({summary("a", 100, 4000, 0), summary("b", 98, 1000, 0)});
    EXPECT_EQ(best.at("cpu").setting, "b");
    // Equal rpm: more work; equal both: the first.
    best = HeatTest::best({summary("a", 99, 3000, 0), summary("b", 100, 3000, 0)});
    EXPECT_EQ(best.at("cpu").setting, "b");
    best = HeatTest::best({summary("a", 100, 3000, 0), summary("b", 100, 3000, 0)});
    EXPECT_EQ(best.at("cpu").setting, "a");
}

// The limit is taken within a workload: 10 would fall far below 98 % of the other row's 100, yet
// it is the best of its own workload.
TEST(Best, OneEntryPerWorkload) {
    auto other = summary("max", 10, 5000, 0);
    other.workload = "mem";
    const auto best = HeatTest::best({summary("quiet", 100, 2000, 0), other});
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best.at("cpu").setting, "quiet");
    EXPECT_EQ(best.at("mem").setting, "max");
    EXPECT_TRUE(HeatTest::best({}).empty());
}
