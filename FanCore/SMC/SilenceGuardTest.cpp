#include "FanCore/SMC/SilenceGuard.h"

#include <gtest/gtest.h>

namespace {

Moment at(double t) {
    return later(Moment{}, t);
}

} // namespace

// A virtual Mac that stopped: every call that asks waits 2 s for nothing.
TEST(SilenceGuard, GivesUpAfterThreeSilentSecondsAndAsksAgainNowAndThen) {
    SilenceGuard guard;
    double t = 100;
    const auto call = [&] {
        const bool asked = guard.mayAsk(at(t));
        if (asked) {
            guard.unanswered(at(t));
            t += 2;
        }
        return asked;
    };
    EXPECT_TRUE(call());  // 100 to 102
    EXPECT_TRUE(call());  // 102 to 104: silent for 2 s when it began
    EXPECT_FALSE(call()); // 104: silent for 4 s, given up
    t = 104.9;
    EXPECT_FALSE(call());
    t = 105; // 3 s after the start of the last call that asked
    EXPECT_TRUE(call());
    EXPECT_FALSE(call()); // 107
    guard.askAgain();
    EXPECT_TRUE(call()); // a hand-back asks once more: 107 to 109
    EXPECT_FALSE(call());

    // An answer, even a refusal, ends the silence.
    t = 112;
    ASSERT_TRUE(guard.mayAsk(at(t)));
    guard.answered();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(guard.mayAsk(at(t))) << i;
}
