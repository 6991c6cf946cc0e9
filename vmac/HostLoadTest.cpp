/*
 * Checks the way from /proc/stat text to a busy share, layer by layer. Literal texts go to the
 * parser, counter pairs go straight to the share calculation, and a HostLoad object then reads a
 * temporary file that is rewritten between samples. The steps of that last test depend on their
 * order, since a sample is measured against the reading kept before it.
 */
#include "vmac/HostLoad.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

using namespace vmac;

TEST(HostLoad, ReadsTheAllCPULine) {
    struct Case {
        const char* text;
        std::optional<uint64_t> busy;
        std::optional<uint64_t> total;
    };
    // In the first row busy is 100 + 5 + 50 + 3 + 2 + 1 = 161, and 800 idle plus 20 iowait make
    // the total 981; the 7 guest ticks are not added again.
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  100 5 50 800 20 3 2 1 7 0\ncpu0 50 2 25 400 10 1 1 0 3 0\n", 161, 981},
        {"cpu 10 0 5 85\n", 15, 100},
        {"cpu 10 0 5 85", 15, 100},
        {"intr 5\ncpu  1 2 3 4 5 6 7 8\n", 27, 36},
        {"cpu0 10 0 5 85\n", std::nullopt, std::nullopt},
        {"cpu 10 0 5\n", std::nullopt, std::nullopt},
        {"xcpu 10 0 5 85\n", std::nullopt, std::nullopt},
        {"cpu a b c d\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto times = parseCPUTimes(c.text);
        ASSERT_EQ(times.has_value(), c.busy.has_value()) << c.text;
        if (times) {
            EXPECT_EQ(times->busy, *c.busy) << c.text;
            EXPECT_EQ(times->total, *c.total) << c.text;
        }
    }
}

TEST(HostLoad, BusyShareBetweenTwoReadings) {
    EXPECT_EQ(busyShare({100, 1000}, {130, 1100}), 0.3);
    EXPECT_EQ(busyShare({100, 1000}, {100, 1100}), 0.0);
    EXPECT_EQ(busyShare({100, 1000}, {100, 1000}), std::nullopt);
    EXPECT_EQ(busyShare({100, 1000}, {90, 1100}), std::nullopt);
    EXPECT_EQ(busyShare({100, 1000}, {200, 900}), std::nullopt);
}

TEST(HostLoad, SamplesMeasureSinceThePreviousOne) {
    const std::string path = ::testing::TempDir() + "/hostload-stat";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next sample reads it.
    const auto write = [&](const char* text) { std::ofstream(path) << text; };
    HostLoad load(path);
    write("cpu  100 0 0 900 0 0 0 0\n");
    EXPECT_EQ(load.sample(), std::nullopt);
    write("cpu  150 0 0 950 0 0 0 0\n");
    EXPECT_EQ(load.sample(), 0.5);
    // No tick passed: no share, and the next one covers both intervals.
    EXPECT_EQ(load.sample(), std::nullopt);
    // The kept reading is still 150 of 1000, so the share is 0 of 200 ticks.
    write("cpu  150 0 0 1050 0 0 0 0\n");
    EXPECT_EQ(load.sample(), 0.0);
    std::remove(path.c_str());
    EXPECT_EQ(load.sample(), std::nullopt);
    EXPECT_EQ(HostLoad("/nonexistent/stat").sample(), std::nullopt);
}
