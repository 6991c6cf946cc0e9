#include "ventara/Pace.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Pace, DeadlinesStayFixedFromTheStart) {
    const Pace pace(Pace::Clock::now() - 2500ms);
    EXPECT_EQ(pace.deadline(3) - pace.deadline(0), 3s);

    // Passed deadlines return at once and tell how late they are.
    EXPECT_GE(pace.waitUntil(1), 1500ms);
    EXPECT_GE(pace.waitUntil(2), 500ms);

    // A coming one is slept for, and never left early.
    const auto late = pace.waitUntil(3);
    EXPECT_GE(Pace::Clock::now(), pace.deadline(3));
    EXPECT_GE(late, 0ms);
    EXPECT_GE(pace.elapsed(), 3.0);
}
