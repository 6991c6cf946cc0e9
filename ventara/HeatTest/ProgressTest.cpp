#include "ventara/HeatTest/Progress.h"

#include "ventara/HeatTest/TestConsole.h"

#include <gtest/gtest.h>

using Progress::Phase;

TEST(Progress, TheLiveLine) {
    EXPECT_EQ(Progress::line({2, 4, Phase::load, 12, 60, 71.26, 2450.4, 14 * 60 + 5}),
              "run 2/4 · load 12/60 s · 71.3 °C · 2450 rpm · ~15 min left");
    EXPECT_EQ(Progress::line({1, 8, Phase::idle, 0, 60, std::nullopt, std::nullopt, 45}),
              "run 1/8 · idle 0 s · – °C · – rpm · 45 s left");
    EXPECT_EQ(Progress::line({8, 8, Phase::cool, 5, 60, 50, 2317, 0.4}),
              "run 8/8 · cool-down 5 s · 50.0 °C · 2317 rpm · 0 s left");
    EXPECT_EQ(Progress::left(59.4), "59 s left");
    EXPECT_EQ(Progress::left(60), "~1 min left");
    EXPECT_EQ(Progress::left(61), "~2 min left");
}

TEST(Progress, TimeLeftLearnsTheWaitsFromFinishedRuns) {
    Progress::TimeLeft left(3, 60, 300, 300);
    // Before any run ends, 30 s of waiting on each side.
    EXPECT_EQ(left.at(1, Phase::idle, 0), 3 * 120);
    EXPECT_EQ(left.at(1, Phase::idle, 29), 1 + 60 + 30 + 2 * 120);
    EXPECT_EQ(left.at(1, Phase::idle, 200), 1 + 60 + 30 + 2 * 120); // overdue: any second now
    EXPECT_EQ(left.at(1, Phase::load, 10), 50 + 30 + 2 * 120);
    left.finished(20, 100);
    EXPECT_EQ(left.at(2, Phase::cool, 40), 60 + 180);
    EXPECT_EQ(left.at(3, Phase::cool, 100), 1); // the last: never below a second while it waits
    Progress::TimeLeft quick(1, 20, 10, 5);
    EXPECT_EQ(quick.at(1, Phase::idle, 0), 10 + 20 + 5); // waits within their limits
    EXPECT_EQ(quick.at(1, Phase::cool, 5), 0);
}

TEST(TestConsole, TheLiveLineGivesWayToEachConsoleLine) {
    std::string out, terminal;
    TestConsole console(
        [&](std::string_view line) {
            out += std::string(line) + "\n";
            terminal += "[out]";
            return true;
        },
        TestConsole::Terminal{[&](std::string_view bytes) { terminal += bytes; },
                              [] { return size_t{12}; }});
    console.print("first");
    console.progress("run 1/2 · idle 3 s");
    console.progress("run 1/2 · idle 4 s");
    console.print("second");
    console.endProgress();
    console.print("third");
    EXPECT_EQ(out, "first\nsecond\nthird\n");
    // Drawn cut to the width less one, erased before each line and drawn again after.
    const std::string drawn = "\r\033[Krun 1/2 · i";
    EXPECT_EQ(terminal, "[out]" + drawn + drawn + "\r\033[K[out]" + drawn + "\r\033[K[out]");

    // Without a terminal, nothing but the lines.
    std::string plain;
    TestConsole lines([&](std::string_view line) {
        plain += std::string(line) + "\n";
        return true;
    });
    lines.progress("run 1/2");
    lines.print("only");
    lines.endProgress();
    EXPECT_EQ(plain, "only\n");
}
