/*
 * Feeds hand-made records to the log series and checks the converted values, the places where
 * pieces start and a window read back from a log on disk. The tests share one valid record, and
 * the cutting test changes or leaves out a single one in a run of six, so each cut has one cause.
 */
#include "FanCore/WhatIf/LogSeries.h"

#include "tests/TempFolder.h"

#include <functional>
#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

Status record(double t, std::optional<double> temp = 60) {
    // Both fans sit halfway in their ranges: (3000 - 1000) / (5000 - 1000) and (2000 - 1000) /
    // (3000 - 1000) are each 0.5. The GPU temperature stays unset, which lets a test check that it
    // stays absent.
    Status s(text::fromEpochSeconds(t), temp, 50, Mode::balanced, 40, false,
             {Status::FanInfo(3000, 1000, 5000, 2600), Status::FanInfo(2000, 1000, 3000)});
    s.cpuTemp = 59;
    s.gpu = 25;
    s.pressure = 1;
    return s;
}

} // namespace

TEST(LogSeries, TakesTheLoadTheChipAndTheFansOfASecond) {
    LogSeries series;
    series.add(record(100));
    ASSERT_EQ(series.seconds.size(), 1u);
    const Second& s = series.seconds[0];
    EXPECT_EQ(s.time, 100);
    EXPECT_EQ(s.temp, 60);
    EXPECT_EQ(s.cpuTemp, 59);
    EXPECT_FALSE(s.gpuTemp);
    EXPECT_DOUBLE_EQ(s.busy, 0.5);
    EXPECT_DOUBLE_EQ(s.gpu, 0.25);
    // (0.5 + 0.5) / 2: each fan's share of its own range.
    EXPECT_DOUBLE_EQ(s.fans, 0.5);
    EXPECT_DOUBLE_EQ(*s.target, 0.4);
    EXPECT_EQ(s.mode, Mode::balanced);
    EXPECT_EQ(s.pressure, 1);
}

TEST(LogSeries, GapsAndUnusableSecondsCutThePieces) {
    struct Case {
        const char* name;
        std::function<void(Status&)> change; // applied to the record at t = 103
        std::vector<size_t> starts;
        size_t seconds;
        bool dropped = false; // the record at t = 103 is not in the log
    };
    // Seconds 100 to 102 take indexes 0 to 2. When 103 is lost, 104 lands at index 3, which gives
    // the starts 0 and 3 with five seconds kept. When 103 is stamped 102 instead, it is kept at
    // index 3 as a piece of its own, since time did not rise, and 104 follows at index 4.
    const std::vector<Case> cases = {
        {"no change", [](Status&) {}, {0}, 6},
        {"a gap of two seconds", [](Status&) {}, {0, 3}, 5, true},
        {"no temperature", [](Status& s) { s.temp.reset(); }, {0, 3}, 5},
        {"no fans", [](Status& s) { s.fans.clear(); }, {0, 3}, 5},
        {"asleep", [](Status& s) { s.error = "asleep"; }, {0, 3}, 5},
        {"a fan without a range", [](Status& s) { s.fans[0].max = s.fans[0].min; }, {0, 3}, 5},
        // Back to 102 is a cut, and on to 104 a gap.
        {"time going back", [](Status& s) { s.time = text::fromEpochSeconds(102); }, {0, 3, 4}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogSeries series;
        for (double t = 100; t < 106; ++t) {
            Status s = record(t);
            if (t == 103) c.change(s);
            if (t != 103 || !c.dropped) series.add(s);
        }
        EXPECT_EQ(series.pieceStarts, c.starts);
        EXPECT_EQ(series.seconds.size(), c.seconds);
        // An unusable record still counts here, while one that was never added does not.
        EXPECT_EQ(series.records, c.dropped ? 5u : 6u);
    }
}

TEST(LogSeries, ReadsAWindowOfTheDailyLog) {
    testing_support::TempFolder dir;
    const DailyLog log(dir.path(), 7);
    for (double t = 1'800'000'000; t < 1'800'000'010; ++t)
        log.append(record(t).encoded(), text::fromEpochSeconds(t));
    const auto series = LogSeries::read(log, text::fromEpochSeconds(1'800'000'002),
                                        text::fromEpochSeconds(1'800'000'006));
    // Both ends of the window belong to it, so seconds 2 to 6 make five.
    ASSERT_EQ(series.seconds.size(), 5u);
    EXPECT_EQ(series.seconds.front().time, 1'800'000'002);
    EXPECT_EQ(series.seconds.front().cpuTemp, 59);
    EXPECT_EQ(series.pieces(), 1u);
}
