#include "FanCore/HeatTest/RunTrace.h"

#include <gtest/gtest.h>

using HeatTest::LabelledSample;
using HeatTest::TracePoint;

namespace {

TestSample at(const char* phase, double t, double temp, double rpm = 2000) {
    return TestSample{.t = t, .phase = phase, .temp = temp, .rpm = rpm};
}

RunResult run(RunSpec spec, double start, double idleWait) {
    return RunResult{.spec = std::move(spec),
                     .start = text::fromEpochSeconds(start),
                     .idleWait = idleWait,
                     .idleReached = true};
}

const RunSpec balanced{"cpu", Mode::balanced, 0, 1}, maxed{"cpu", Mode::max, 0, 1};

} // namespace

TEST(RunTrace, EveryRunStartsItsLoadAtZero) {
    const auto trace = HeatTest::traceOf({at("idle", 0, 40), at("idle", 1, 41)},
                                         {at("load", 1, 50, 3000), at("load", 2, 60, 4000)},
                                         {at("cool", 1, 45)}, 2, 2);
    EXPECT_EQ(trace,
              (HeatTest::RunTrace{
                  {-2, 40, 2000}, {-1, 41, 2000}, {1, 50, 3000}, {2, 60, 4000}, {3, 45, 2000}}));
}

TEST(RunTrace, FromSamplesEachRunTakesItsOwnRows) {
    const std::string first = balanced.label(), second = maxed.label();
    // Two runs of one label in a row (a plan with a workload twice), then
    // another; a run whose rows are lost takes none.
    const std::vector<LabelledSample> rows = {
        {first, at("idle", 0, 40)},
        {first, at("load", 1, 50)},
        {first, at("cool", 1, 44)},
        {first, at("idle", 0, 41)},
        {first, at("load", 1, 51)},
        {second, at("load", 1, 52)},
        {"heat-test other", at("idle", 0, 99)},
    };
    const std::vector<RunResult> runs = {run(balanced, 0, 5), run(balanced, 100, 6),
                                         run({"mem", Mode::quiet, 0, 1}, 200, 0),
                                         run(maxed, 300, 0)};
    const auto traces = HeatTest::tracesFromSamples(rows, runs, 60);
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0], (HeatTest::RunTrace{{-5, 40, 2000}, {1, 50, 2000}, {61, 44, 2000}}));
    EXPECT_EQ(traces[1], (HeatTest::RunTrace{{-6, 41, 2000}, {1, 51, 2000}}));
    EXPECT_TRUE(traces[2].empty());
    EXPECT_EQ(traces[3], (HeatTest::RunTrace{{1, 52, 2000}}));

    // Without the load's length, the run's last load second stands for it.
    const auto unknown = HeatTest::tracesFromSamples(
        {{first, at("load", 1, 50)}, {first, at("load", 2, 50)}, {first, at("cool", 1, 44)}},
        {run(balanced, 0, 5)}, 0);
    EXPECT_EQ(unknown[0].back(), (TracePoint{3, 44, 2000}));
}

TEST(RunTrace, FromTheLogEachRunTakesItsLabelledSeconds) {
    const auto record = [](double time, const RunSpec& spec, std::optional<double> temp) {
        Status s(text::fromEpochSeconds(time), temp, 5, Mode::balanced, std::nullopt, false,
                 {{2000, 1000, 5000}, {3000, 1000, 5000}});
        s.label = spec.label();
        return s;
    };
    // The first run waited 10 s for idle before its load at 1000, the
    // second 5 s before its load at 1100; each takes its own seconds only,
    // also when both carry one label.
    const std::vector<Status> records = {
        record(989, balanced, 30), // before the first idle wait
        record(990, balanced, 40),  record(1000, balanced, 50),
        record(1094, balanced, 44), record(1095, balanced, 45),
        record(1100, balanced, 60), record(1101, balanced, std::nullopt),
        record(1102, maxed, 70),
    };
    const auto traces =
        HeatTest::tracesFromLog(records, {run(balanced, 1000, 10), run(balanced, 1100, 5)});
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], (HeatTest::RunTrace{{-10, 40, 2500}, {0, 50, 2500}, {94, 44, 2500}}));
    EXPECT_EQ(traces[1], (HeatTest::RunTrace{{-5, 45, 2500}, {0, 60, 2500}}));
}

TEST(RunTrace, ARunsRecordsEndWhereTheTestEnded) {
    const auto record = [](double time, std::optional<std::string> label) {
        Status s(text::fromEpochSeconds(time), 50, 5, Mode::balanced, std::nullopt, false, {});
        s.label = std::move(label);
        return s;
    };
    // The last run's records run on until the user's own settings are back;
    // a later test that starts with the same setting is not this one's, nor
    // is an earlier test's second just before the idle wait began.
    const std::string label = balanced.label();
    const std::vector<Status> records = {
        record(989, label),         record(990, std::nullopt), // the service still on the user's
        record(991, label),         record(1000, label),       record(1040, label),
        record(1041, std::nullopt), record(1050, label),       record(1060, label),
    };
    const auto own = HeatTest::recordsOfRuns(records, {run(balanced, 1000, 10)});
    ASSERT_EQ(own.size(), 1u);
    std::vector<double> times;
    for (const auto& r : own[0])
        times.push_back(text::epochSeconds(r.time));
    EXPECT_EQ(times, (std::vector<double>{991, 1000, 1040}));
}
