#include "FanCore/HeatTest/Metrics.h"

#include "FanCore/Text/Number.h"

#include <cmath>
#include <gtest/gtest.h>

using HeatTest::metrics;

namespace {

const RunSpec spec{"cpu", Mode::balanced, 0, 1};
const Instant start = text::fromEpochSeconds(1741352709);

std::vector<TestSample> idle(std::initializer_list<std::pair<double, double>> busyAndTemp) {
    std::vector<TestSample> samples;
    for (auto [busy, temp] : busyAndTemp)
        samples.push_back(
            {.t = double(samples.size()), .phase = "idle", .temp = temp, .busy = busy});
    return samples;
}

// `n` quiet samples at 40.0 … 40.9 °C.
std::vector<TestSample> quiet(size_t n, double busy = 19.9) {
    std::vector<TestSample> samples;
    for (size_t i = 0; i < n; ++i) {
        samples.push_back(
            {.t = double(i), .phase = "idle", .temp = 40 + double(i % 10) / 10, .busy = busy});
    }
    return samples;
}

// Load samples at t = 1 … ops.size() with the given ops; temps 50 + t.
std::vector<TestSample> load(const std::vector<double>& ops) {
    std::vector<TestSample> samples;
    for (size_t i = 0; i < ops.size(); ++i) {
        const double t = double(i + 1);
        samples.push_back({.t = t, .phase = "load", .temp = 50 + t, .busy = 100, .ops = ops[i]});
    }
    return samples;
}

RunResult run(const std::vector<TestSample>& samples, double baseline = 40) {
    return metrics(spec, start, baseline, 20, true, samples, 80, true);
}

} // namespace

TEST(Median, MiddleOrMeanOfTheTwo) {
    EXPECT_EQ(HeatTest::median({}), 0);
    EXPECT_EQ(HeatTest::median({3, 1, 2}), 2);
    EXPECT_EQ(HeatTest::median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(HeatTest::median({7}), 7);
    EXPECT_EQ(HeatTest::median({-1, NAN, 5}), 5);
}

TEST(Idle, TheLastTwentySamplesQuietAndSteady) {
    EXPECT_FALSE(HeatTest::isIdle(quiet(19)));
    EXPECT_TRUE(HeatTest::isIdle(quiet(20)));
    EXPECT_FALSE(HeatTest::isIdle(quiet(20, 20)));

    auto busyOne = quiet(25);
    busyOne[10].busy = 20;
    EXPECT_FALSE(HeatTest::isIdle(busyOne));
    busyOne[4].busy = 90; // outside the last 20 only
    busyOne[10].busy = 5;
    EXPECT_TRUE(HeatTest::isIdle(busyOne));

    auto spread = quiet(20);
    spread[3].temp = 41.0; // 40.0 … 41.0: a spread of exactly 1
    EXPECT_FALSE(HeatTest::isIdle(spread));
    spread[3].temp = 40.95;
    EXPECT_TRUE(HeatTest::isIdle(spread));
}

TEST(Idle, BaselineIsTheMedianOfTheLastTwenty) {
    EXPECT_EQ(HeatTest::baseline({}), 0);
    EXPECT_EQ(HeatTest::baseline(idle({{0, 44}, {0, 40}, {0, 42}})), 42);
    // Only the last 20 count: three hot samples before them do not.
    auto samples = idle({{0, 90}, {0, 90}, {0, 90}});
    const auto steady = quiet(20);
    samples.insert(samples.end(), steady.begin(), steady.end());
    EXPECT_DOUBLE_EQ(HeatTest::baseline(samples), 40.45);
}

TEST(Idle, CooledWithinTwoDegrees) {
    EXPECT_TRUE(HeatTest::cooled(45, 43));
    EXPECT_FALSE(HeatTest::cooled(45.01, 43));
    EXPECT_TRUE(HeatTest::cooled(30, 43));
}

TEST(Metrics, NoLoadSamples) {
    const auto r = metrics(spec, start, 41.26, 300, false, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(r.spec, spec);
    EXPECT_EQ(r.start, start);
    EXPECT_EQ(r.baseline, 41.3);
    EXPECT_EQ(r.peak, 41.26);
    EXPECT_EQ(r.idleWait, 300);
    EXPECT_FALSE(r.idleReached);
    EXPECT_EQ(r.heatRate, 0);
    EXPECT_EQ(r.heavyPct, 0);
    EXPECT_EQ(r.meanRPM, 0);
    EXPECT_EQ(r.maxRPM, 0);
    EXPECT_EQ(r.opsPerSec, 0);
    EXPECT_EQ(r.slowdownPct, 0);
    EXPECT_EQ(r.timeToHeavy, std::nullopt);
    EXPECT_EQ(r.slowdownTemp, std::nullopt);
    EXPECT_EQ(r.cooldown, std::nullopt);
    EXPECT_EQ(r.plugged, std::nullopt);
}

TEST(Metrics, PeakAndHeatRate) {
    auto samples = load(std::vector<double>(60, 100));
    samples[29].temp = 52; // t = 30
    samples[44].temp = 121.5;
    auto r = run(samples);
    EXPECT_EQ(r.heatRate, 0.4);
    EXPECT_EQ(r.peak, 121.5);
    EXPECT_EQ(r.cooldown, 80);
    EXPECT_EQ(r.plugged, true);

    // A load shorter than 30 s takes its last sample; a t under 1 counts as 1.
    auto shortLoad = load({1, 1, 1});
    EXPECT_EQ(run(shortLoad).heatRate, text::rounded((53.0 - 40) / 3, 3));
    shortLoad = {{.t = 0.5, .phase = "load", .temp = 41.25}};
    EXPECT_EQ(run(shortLoad).heatRate, 1.25);
    // Missing seconds: the last sample at or before 30 s, searched from the end.
    std::vector<TestSample> gaps = {{.t = 10, .temp = 45}, {.t = 31, .temp = 70}};
    EXPECT_EQ(run(gaps).heatRate, 0.5);
    gaps = {{.t = 31, .temp = 71}, {.t = 40, .temp = 80}};
    EXPECT_EQ(run(gaps).heatRate, 1.0);
}

TEST(Metrics, HeavyPressureAndFans) {
    auto samples = load(std::vector<double>(60, 100));
    for (auto& s : samples)
        s.pressure = 1;
    auto r = run(samples);
    EXPECT_EQ(r.timeToHeavy, std::nullopt);
    EXPECT_EQ(r.heavyPct, 0);
    for (size_t i = 20; i < 35; ++i)
        samples[i].pressure = i == 20 ? 3 : 2;
    r = run(samples);
    EXPECT_EQ(r.timeToHeavy, 21);
    EXPECT_EQ(r.heavyPct, 25.0);

    samples = load({1, 1, 1});
    samples[0].rpm = 2000;
    samples[1].rpm = 2001;
    samples[2].rpm = 2000;
    r = run(samples);
    EXPECT_EQ(r.meanRPM, 2000);
    EXPECT_EQ(r.maxRPM, 2001);
    samples[2].rpm = 2002; // mean 2001
    samples[1].rpm = 2001.5;
    EXPECT_EQ(run(samples).meanRPM, 2001);
    EXPECT_EQ(run(load({1, 2, 2})).opsPerSec, 1.7);
}

TEST(Metrics, SlowdownFromTheFirstToTheLastTenSeconds) {
    std::vector<double> ops(20, 90);
    std::fill(ops.begin(), ops.begin() + 10, 100);
    auto r = run(load(ops));
    EXPECT_EQ(r.slowdownPct, 10.0);
    EXPECT_EQ(r.slowdownTemp, load(ops)[11].temp);
    EXPECT_EQ(r.opsPerSec, 95.0);

    // Twelve samples are too few to look for a slowdown temperature;
    // thirteen are enough: early work 90 (the median of five at 100 and five
    // at 80), late work 80, below 95 % of it, from the one window 10 … 12.
    EXPECT_EQ(run(load({100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 10, 10})).slowdownTemp,
              std::nullopt);
    const std::vector<double> thirteen = {100, 100, 100, 100, 100, 80, 80, 80, 80, 80, 80, 80, 80};
    EXPECT_EQ(run(load(thirteen)).slowdownTemp, load(thirteen)[11].temp);
    // Rising work: a negative slowdown and no temperature.
    std::vector<double> rising(20, 110);
    std::fill(rising.begin(), rising.begin() + 10, 100);
    r = run(load(rising));
    EXPECT_EQ(r.slowdownPct, -10.0);
    EXPECT_EQ(r.slowdownTemp, std::nullopt);
    // No early work: no slowdown at all.
    r = run(load(std::vector<double>(20, 0)));
    EXPECT_EQ(r.slowdownPct, 0);
    EXPECT_EQ(r.slowdownTemp, std::nullopt);
}

TEST(Metrics, SlowdownTemperatureIsTheMiddleOfTheFirstSlowWindow) {
    // Late work below 95 %; one dip at position 11 is no window's median, so
    // the first slow window is 13 … 15 and its middle 14.
    std::vector<double> ops(30, 100);
    ops[11] = 50;
    for (size_t i = 14; i < 30; ++i)
        ops[i] = 94;
    auto samples = load(ops);
    const auto r = run(samples);
    EXPECT_EQ(r.slowdownPct, 6.0);
    EXPECT_EQ(r.slowdownTemp, samples[14].temp);
    // Exactly 95 % is not below it.
    for (size_t i = 14; i < 30; ++i)
        ops[i] = 95;
    EXPECT_EQ(run(load(ops)).slowdownTemp, std::nullopt);
}
