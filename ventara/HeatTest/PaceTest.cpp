#include "ventara/HeatTest/Pace.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Pace, DeadlinesStayFixedFromTheStart) {
    const Pace pace(std::chrono::steady_clock::now() - 2500ms);
    EXPECT_EQ(pace.deadline(3) - pace.deadline(0), 3s);

    // Passed deadlines return at once and tell how late they are.
    EXPECT_GE(pace.waitUntil(1), 1500ms);
    EXPECT_GE(pace.waitUntil(2), 500ms);

    // A coming one is slept for, and never left early.
    const auto late = pace.waitUntil(3);
    EXPECT_GE(std::chrono::steady_clock::now(), pace.deadline(3));
    EXPECT_GE(late, 0ms);
    EXPECT_GE(pace.elapsed(), 3.0);
}

TEST(Pace, ASlowStepShortensTheNextSleepAndTheWallClockMovesNothing) {
    ManualClock clock;
    const Pace pace(clock);
    clock.advance(1.4); // a step that took 1.4 s
    clock.stepWall(-3600);
    EXPECT_EQ(pace.waitUntil(1), 400ms); // already late: no sleep
    EXPECT_EQ(pace.waitUntil(2), 0ms);   // slept 0.6 s, to the deadline
    EXPECT_EQ(clock.steady(), pace.deadline(2));
    EXPECT_DOUBLE_EQ(pace.elapsed(), 2.0);
}
