/*
 * Checks how process readings become energy and CPU samples, and how two successive snapshots
 * become a ranked list of program names with watts and CPU percent. A tracker keeps the latest
 * snapshot, and an update reports only what grew since it, so the tests call update once to prime
 * and again to measure. Most expectations are exact, because the inputs are chosen to give round
 * figures. Later tests call update a third time, or on an emptied tracker, to show which snapshot
 * became the base.
 */
#include "FanCore/Telemetry/AppTracker.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// A process that has used `joules` and `cpuSeconds` since it started.
ProcSample proc(int32_t pid, std::string name, double joules, double cpuSeconds,
                uint64_t start = 1) {
    // Both counters are whole billionths: 20.5 joules become 20500000000 and 0.00005 seconds
    // become 50000. Rounding rather than casting keeps a product that lands just under a whole
    // number from losing a unit.
    return {pid, start, std::move(name), static_cast<uint64_t>(std::llround(joules * 1e9)),
            static_cast<uint64_t>(std::llround(cpuSeconds * 1e9))};
}

TEST(AppTracker, SamplesFromPlatformReadings) {
    struct Case {
        std::string what;
        platform::ProcessUsage usage;
        platform::Timebase timebase;
        ProcSample sample;
    };
    // The last two figures change places: a usage holds CPU ticks before energy, a sample energy
    // before CPU time. The timebase scales the ticks alone, as in 300 * 125 / 3 = 12500. For 2
    // ticks at 3/4, multiplying first gives 6 / 4 = 1, while dividing first would give 0. Strings
    // with a zero byte need their explicit length, or the literal would end at that byte.
    const std::vector<Case> cases = {
        {"plain", {7, 99, "launchd", 30, 5}, {1, 1}, {7, 99, "launchd", 5, 30}},
        {"empty name", {123, 1, "", 0, 0}, {1, 1}, {123, 1, "pid 123", 0, 0}},
        {"bytes after a zero byte dropped",
         {8, 1, std::string("ab\0cd", 5), 0, 0},
         {1, 1},
         {8, 1, "ab", 0, 0}},
        {"zero byte first", {9, 1, std::string("\0x", 2), 0, 0}, {1, 1}, {9, 1, "pid 9", 0, 0}},
        {"invalid UTF-8 replaced", {10, 1, "a\xff", 0, 0}, {1, 1}, {10, 1, "a\xEF\xBF\xBD", 0, 0}},
        {"timebase 125/3", {11, 1, "x", 300, 0}, {125, 3}, {11, 1, "x", 0, 12500}},
        {"multiplication before truncating division",
         {12, 1, "x", 2, 0},
         {3, 4},
         {12, 1, "x", 0, 1}},
        {"denominator 0 taken as 1", {13, 1, "x", 9, 0}, {41, 0}, {13, 1, "x", 0, 369}},
        {"denominator 1", {14, 1, "x", 9, 0}, {41, 1}, {14, 1, "x", 0, 369}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProcSample> samples = AppTracker::samples({c.usage}, c.timebase);
        // An assertion, since indexing an empty result would be undefined; it also ends the
        // remaining cases.
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0], c.sample);
    }
}

TEST(AppTracker, SamplesKeepPlatformOrder) {
    // The pids are neither ascending nor descending, so sorting either way would show.
    const std::vector<platform::ProcessUsage> usage = {
        {30, 1, "c", 0, 0}, {10, 1, "a", 0, 0}, {20, 1, "b", 0, 0}};
    const std::vector<ProcSample> samples = AppTracker::samples(usage, {1, 1});
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].pid, 30);
    EXPECT_EQ(samples[1].pid, 10);
    EXPECT_EQ(samples[2].pid, 20);
}

TEST(AppTracker, FirstUpdateOnlyPrimes) {
    AppTracker tracker;
    const std::vector<ProcSample> samples = {proc(1, "a", 5, 5), proc(2, "b", 1, 1)};
    // Without earlier counters there is nothing to subtract, so the 5 joules used before the first
    // look are not reported as heat.
    EXPECT_TRUE(tracker.update(samples, 1, 5).empty());
    ASSERT_EQ(tracker.knownCount(), 2u);
    EXPECT_EQ(*tracker.known(1), samples[0]);
    EXPECT_EQ(*tracker.known(2), samples[1]);
}

TEST(AppTracker, UpdateRanksCutsAndRounds) {
    struct Case {
        std::string what;
        std::vector<ProcSample> before;
        std::vector<ProcSample> after;
        double seconds;
        int top;
        std::vector<AppHeat> heat;
    };
    // Watts are joules gained per second and CPU is seconds gained per second in percent, so 0.1 s
    // within 0.5 s gives 20 and 3 s within 1 s gives 300. Among the six programs, b and e tie at 1
    // watt, and b takes the last place with 50 percent against 40. A fall in either counter
    // discards both gains of that process. In the cases without elapsed time, the raw 1 is one
    // billionth of a joule, which over one nanosecond is 1 watt.
    const std::vector<Case> cases = {
        {"same name summed",
         {proc(1, "Helper", 10, 0), proc(2, "Helper", 20, 0)},
         {proc(1, "Helper", 11, 0), proc(2, "Helper", 20.5, 0)},
         1,
         5,
         {{"Helper", 1.5, 0}}},
        {"cpu over half a second",
         {proc(1, "a", 0, 1)},
         {proc(1, "a", 0, 1.1)},
         0.5,
         5,
         {{"a", 0, 20.0}}},
        {"cpu of three cores", {proc(1, "a", 0, 1)}, {proc(1, "a", 0, 4)}, 1, 5, {{"a", 0, 300.0}}},
        {"equal watts ordered by cpu",
         {proc(1, "low", 0, 0), proc(2, "high", 0, 0)},
         {proc(1, "low", 1, 0.1), proc(2, "high", 1, 0.2)},
         1,
         5,
         {{"high", 1, 20}, {"low", 1, 10}}},
        {"six programs, top five",
         {proc(1, "a", 0, 0), proc(2, "b", 0, 0), proc(3, "c", 0, 0), proc(4, "d", 0, 0),
          proc(5, "e", 0, 0), proc(6, "f", 0, 0)},
         {proc(1, "a", 3, 0), proc(2, "b", 1, 0.5), proc(3, "c", 6, 0), proc(4, "d", 5, 0),
          proc(5, "e", 1, 0.4), proc(6, "f", 4, 0)},
         1,
         5,
         {{"c", 6, 0}, {"d", 5, 0}, {"f", 4, 0}, {"a", 3, 0}, {"b", 1, 50}}},
        {"tiny figures pass the filter and round to 0",
         {proc(1, "a", 0, 0)},
         {proc(1, "a", 0.004, 0.0004)},
         1,
         5,
         {{"a", 0, 0}}},
        {"half a hundredth rounds up",
         {proc(1, "a", 0, 0)},
         {proc(1, "a", 0.005, 0.00005)},
         1,
         5,
         {{"a", 0.01, 0}}},
        {"rounding after the cut",
         {proc(1, "a", 0, 0), proc(2, "b", 0, 0)},
         {proc(1, "a", 0.003, 0), proc(2, "b", 0.004, 0)},
         1,
         1,
         {{"b", 0, 0}}},
        {"idle processes left out",
         {proc(1, "idle", 2, 2), proc(2, "busy", 0, 0)},
         {proc(1, "idle", 2, 2), proc(2, "busy", 0, 0.25)},
         1,
         5,
         {{"busy", 0, 25}}},
        {"counters gone back count nothing",
         {proc(1, "a", 5, 5), proc(2, "b", 5, 5)},
         {proc(1, "a", 4, 6), proc(2, "b", 6, 4)},
         1,
         5,
         {}},
        {"new and exited processes count nothing",
         {proc(1, "gone", 0, 0)},
         {proc(2, "new", 9, 9)},
         1,
         5,
         {}},
        {"reused pid counts nothing",
         {proc(1, "old", 0, 0, 100)},
         {proc(1, "new", 9, 9, 200)},
         1,
         5,
         {}},
        {"zero seconds taken as a nanosecond",
         {proc(1, "a", 0, 0)},
         {{1, 1, "a", 1, 0}},
         0,
         5,
         {{"a", 1, 0}}},
        {"negative seconds taken as a nanosecond",
         {proc(1, "a", 0, 0)},
         {{1, 1, "a", 1, 0}},
         -3,
         5,
         {{"a", 1, 0}}},
        {"top 0", {proc(1, "a", 0, 0)}, {proc(1, "a", 1, 1)}, 1, 0, {}},
        {"negative top", {proc(1, "a", 0, 0)}, {proc(1, "a", 1, 1)}, 1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tracker per case keeps one case's counters from becoming the base of the next.
        AppTracker tracker;
        tracker.update(c.before, 1, 5);
        // Ranking uses unrounded figures: 0.003 and 0.004 watts both show as 0, yet a list of one
        // must hold the second.
        EXPECT_EQ(tracker.update(c.after, c.seconds, c.top), c.heat);
    }
}

TEST(AppTracker, ReusedPidCountsFromNextUpdate) {
    AppTracker tracker;
    tracker.update({proc(1, "old", 0, 0, 100)}, 1, 5);
    // The start value differs, 200 against 100, so this is another process under the same pid, and
    // its 1 joule only sets a base.
    EXPECT_TRUE(tracker.update({proc(1, "new", 1, 0, 200)}, 1, 5).empty());
    // 3 - 1 = 2 joules in one second, counted from the new process's own base.
    EXPECT_EQ(tracker.update({proc(1, "new", 3, 0, 200)}, 1, 5),
              (std::vector<AppHeat>{{"new", 2, 0}}));
}

TEST(AppTracker, CounterGoneBackIsNewBase) {
    AppTracker tracker;
    tracker.update({proc(1, "a", 5, 0)}, 1, 5);
    EXPECT_TRUE(tracker.update({proc(1, "a", 2, 0)}, 1, 5).empty());
    // 2.5 - 2 = 0.5. Had the tracker kept the higher 5 as its base, this update would list nothing
    // either.
    EXPECT_EQ(tracker.update({proc(1, "a", 2.5, 0)}, 1, 5), (std::vector<AppHeat>{{"a", 0.5, 0}}));
}

TEST(AppTracker, FirstOfDuplicatePidsIsKept) {
    AppTracker tracker;
    tracker.update({proc(1, "first", 1, 0), proc(1, "second", 7, 0)}, 1, 5);
    EXPECT_EQ(tracker.known(1)->name, "first");
    // 2 - 1 = 1 watt. With the second entry's 7 joules as the base, the counter would seem to have
    // gone back and the list would be empty.
    EXPECT_EQ(tracker.update({proc(1, "first", 2, 0)}, 1, 5),
              (std::vector<AppHeat>{{"first", 1, 0}}));
}

TEST(AppTracker, EmptySnapshotEmptiesTracker) {
    AppTracker tracker;
    tracker.update({proc(1, "a", 0, 0)}, 1, 5);
    EXPECT_TRUE(tracker.update({}, 1, 5).empty());
    EXPECT_EQ(tracker.knownCount(), 0u);
    // The pid was forgotten with the empty snapshot, so it counts as new and its joule goes
    // unreported.
    EXPECT_TRUE(tracker.update({proc(1, "a", 1, 0)}, 1, 5).empty());
}

} // namespace
