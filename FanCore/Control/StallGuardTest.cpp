/*
 * Feeds the guard made-up fan readings at chosen seconds, so long stalls are tested without
 * waiting. The order of checks matters within a case, because each one builds on the start times
 * left by those before it; every case therefore gets its own guard.
 */
#include "FanCore/Control/StallGuard.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Counts from a default Moment; the guard uses only differences between times.
Moment at(double t) {
    return later(Moment{}, t);
}

/// The fans as read at second `t`, and the messages expected back.
struct Check {
    double t;
    std::vector<StallGuard::Fan> fans;
    std::vector<std::string> want;
};

const std::string fan0 = "fan 0 not following (0 of 3000 rpm for 15 s)";

} // namespace

TEST(StallGuard, ReportsAFanThatKeepsNotFollowing) {
    StallGuard guard;
    // In order: index 0, 0 rpm, minimum 1000, target 3000.
    const StallGuard::Fan stalled{0, 0, 1000, 3000};
    // Second 14 is the last whole second before the limit; the report must come at 15 exactly.
    for (int t = 0; t <= 14; ++t) {
        EXPECT_EQ(guard.check({stalled}, at(t)), std::vector<std::string>{}) << t;
    }
    EXPECT_EQ(guard.check({stalled}, at(15)), std::vector<std::string>{fan0});
    EXPECT_EQ(guard.check({stalled}, at(16)), std::vector<std::string>{fan0});
}

TEST(StallGuard, AnswersRecordedChecks) {
    using Fan = StallGuard::Fan;
    const std::nullopt_t none = std::nullopt;
    // In the first case 1600 rpm is over half of 3000, so second 10 drops the start; the stall
    // seen at 11 is reported at 26, not 25. A target of 1200 is exactly 1.2 times the minimum and
    // still not judged. In the last case fan 1 stalls from 0 and fan 0 from 5, so second 15
    // reports only fan 1 and second 20 both.
    const std::pair<std::string, std::vector<Check>> cases[] = {
        {"following again forgets the start",
         {{0, {{0, 0, 1000, 3000}}, {}},
          {10, {{0, 1600, 1000, 3000}}, {}},
          {11, {{0, 0, 1000, 3000}}, {}},
          {25, {{0, 0, 1000, 3000}}, {}},
          {26, {{0, 0, 1000, 3000}}, {fan0}}}},
        {"above the minimum follows though below half",
         {{0, {{0, 1200, 1000, 3000}}, {}}, {20, {{0, 1200, 1000, 3000}}, {}}}},
        {"above half follows though below the minimum",
         {{0, {{0, 900, 1000, 1700}}, {}}, {20, {{0, 900, 1000, 1700}}, {}}}},
        {"targets near the minimum are not judged",
         {{0, {{0, 0, 1000, 1100}}, {}}, {20, {{0, 0, 1000, 1200}}, {}}}},
        {"no target is not judged",
         {{0, {{0, 0, 1000, none}}, {}}, {20, {{0, 0, 1000, none}}, {}}}},
        {"fractions are dropped",
         {{0, {{0, 950.7, 1000, 3000.9}}, {}},
          {15, {{0, 950.7, 1000, 3000.9}}, {"fan 0 not following (950 of 3000 rpm for 15 s)"}}}},
        {"each fan keeps its own start, messages in list order",
         {{0, {Fan{0, 4000, 2317, 7826}, Fan{1, 0, 2317, 7826}}, {}},
          {5, {Fan{0, 0, 2317, 7826}, Fan{1, 0, 2317, 7826}}, {}},
          {15,
           {Fan{0, 0, 2317, 7826}, Fan{1, 0, 2317, 7826}},
           {"fan 1 not following (0 of 7826 rpm for 15 s)"}},
          {20,
           {Fan{1, 10, 2317, 7826}, Fan{0, 0, 2317, 7826}},
           {"fan 1 not following (10 of 7826 rpm for 15 s)",
            "fan 0 not following (0 of 7826 rpm for 15 s)"}}}},
    };
    for (const auto& [name, checks] : cases) {
        StallGuard guard;
        for (const Check& check : checks) {
            EXPECT_EQ(guard.check(check.fans, at(check.t)), check.want)
                << name << " at " << check.t;
        }
    }
}

TEST(StallGuard, ResetForgetsEveryFan) {
    StallGuard guard;
    guard.check({{0, 0, 1000, 3000}, {1, 0, 1000, 3000}}, at(0));
    EXPECT_EQ(guard.since.size(), 2u);
    guard.reset();
    EXPECT_TRUE(guard.since.empty());
    EXPECT_EQ(guard.check({{0, 0, 1000, 3000}}, at(15)), std::vector<std::string>{});
    // The new start is 15, so the stall from before the reset no longer counts.
    EXPECT_EQ(guard.since.at(0), at(15));
}
