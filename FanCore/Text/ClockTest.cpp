#include "FanCore/Text/Clock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// The pause of `watch` and `run` between two rounds: the wall clock set back
// or forward in the middle of it changes nothing.
TEST(PauseFor, LastsItsSpanOfMonotonicTimeWhateverTheWallClockDoes) {
    struct Case {
        const char* what;
        double step; // the wall clock's step during the first sleep
    };
    for (const Case c :
         {Case{"steady", 0}, Case{"set back an hour", -3600}, Case{"set forward an hour", 3600}}) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        std::vector<double> sleeps;
        clock.onSleep = [&](double seconds) {
            if (sleeps.empty()) clock.stepWall(c.step);
            sleeps.push_back(seconds);
        };
        const Moment start = clock.steady();
        const Instant wallStart = clock.wall();
        EXPECT_TRUE(pauseFor(clock, 2.5, nullptr));
        EXPECT_EQ(sleeps, (std::vector<double>{1, 1, 0.5}));
        EXPECT_DOUBLE_EQ(secondsBetween(start, clock.steady()), 2.5);
        EXPECT_DOUBLE_EQ(text::epochSeconds(clock.wall()) - text::epochSeconds(wallStart),
                         2.5 + c.step);
    }
}

TEST(PauseFor, EndsWhenInterruptedAndWaitsForEverOnAnInfiniteSpan) {
    ManualClock clock;
    int asked = 0;
    // Interrupted before the fourth sleep of an endless pause.
    EXPECT_FALSE(pauseFor(clock, INFINITY, [&] { return ++asked == 4; }));
    EXPECT_DOUBLE_EQ(secondsBetween(Moment{}, clock.steady()), 3);

    asked = 0;
    EXPECT_FALSE(pauseFor(clock, 5, [&] { return ++asked == 1; }));
    EXPECT_DOUBLE_EQ(secondsBetween(Moment{}, clock.steady()), 3) << "nothing slept";
    EXPECT_TRUE(pauseFor(clock, 0, nullptr));
    EXPECT_TRUE(pauseFor(clock, -1, nullptr));
    EXPECT_DOUBLE_EQ(secondsBetween(Moment{}, clock.steady()), 3);
}

TEST(PauseFor, TheSystemClockSleepsMonotonicTime) {
    Clock& clock = Clock::system();
    const Moment start = clock.steady();
    EXPECT_TRUE(pauseFor(clock, 0.05, nullptr));
    EXPECT_GE(secondsBetween(start, clock.steady()), 0.05);
}
