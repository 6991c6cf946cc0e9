/*
 * Drives a Controller second by second through recorded readings and checks the decision, the
 * stored percentage and the latch after each step. A scenario keeps one controller for all its
 * seconds, so a later value can depend on the earlier ones. run() does the replay for both the big
 * table and the check of every mode, while loadPercent() and the equality of decisions are tested
 * directly.
 */
#include "FanCore/Control/Controller.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::nullopt_t noReading = std::nullopt;
constexpr std::optional<double> automatic = std::nullopt;

/// One recorded second: the readings and settings passed in, the answer
/// expected (absent for auto) and the latch after the step.
struct Second {
    std::optional<double> temp;
    Mode mode;
    std::optional<double> want;
    bool safety = false;
    double busy = 10;
    double floor = 0;
    bool loadBoost = true;
    // Read only in mode custom, so rows for other modes may leave it empty.
    std::string curve = "45:0,60:25,75:60,85:100";
    double dt = 1;
};

struct Scenario {
    std::string name;
    std::vector<Second> seconds;
};

void run(const Scenario& scenario) {
    // New for each scenario, so no ramp or latch carries over from the row before.
    Controller controller;
    EXPECT_EQ(controller.current, std::nullopt);
    EXPECT_FALSE(controller.safety);
    for (size_t i = 0; i < scenario.seconds.size(); ++i) {
        const Second& s = scenario.seconds[i];
        const Settings settings(s.mode, s.floor, s.loadBoost, s.curve);
        const Decision got = controller.step(s.temp, s.busy, settings, s.dt);
        const std::string where = scenario.name + ", second " + std::to_string(i);
        // Must be fatal: if the answer is automatic where a number is wanted, the comparison below
        // would read an empty optional. It ends only this scenario.
        ASSERT_EQ(got.isAutomatic(), !s.want) << where << ": " << got;
        if (s.want) {
            EXPECT_NEAR(*got.percentage(), *s.want, 1e-9) << where;
        }
        // Whatever step() answers is also what it stores for the next ramp, and nothing for
        // automatic.
        EXPECT_EQ(controller.current, got.percentage()) << where;
        EXPECT_EQ(controller.safety, s.safety) << where;
    }
}

} // namespace

TEST(Controller, FollowsRecordedSeconds) {
    const Mode b = Mode::balanced;
    // The first second has no ramp: 70 lies two thirds of the way from 60 to 75, so the curve
    // gives 25 + 35 * 2/3 = 48.33. Then 80 asks for 80 but gets only 10 more, and 40 asks for 0
    // but gets only 3 less. In the first latch case 87.9 turns the latch off with 100 still
    // stored, so the fall toward the curve's 25 at 60 goes through 97 and 94.
    const Scenario scenarios[] = {
        {"ramps up and down",
         {{70, b, 48.333333333333333}, {80, b, 58.333333333333333}, {40, b, 55.333333333333333}}},
        {"ramp scales with dt",
         {{40, b, 0},
          {80, b, 20, false, 10, 0, true, "", 2},
          {40, b, 14, false, 10, 0, true, "", 2}}},
        {"load 80 % in balanced", {{40, b, 15, false, 80}}},
        {"load 100 % in balanced", {{40, b, 30, false, 100}}},
        {"load boost off", {{40, b, 0, false, 100, 0, false}}},
        {"load not a number counts as full", {{40, b, 30, false, kNaN}}},
        {"load below the curve", {{80, b, 80, false, 100}}},
        {"performance under full load", {{40, Mode::performance, 50, false, 100}}},
        {"quiet under full load", {{40, Mode::quiet, 15, false, 100}}},
        {"max at any temperature", {{20, Mode::max, 100}, {-5, Mode::max, 100}}},
        {"floor", {{40, b, 40, false, 10, 40}}},
        {"floor below the curve", {{80, b, 80, false, 10, 40}}},
        {"floor raised is ramped",
         {{40, b, 0}, {40, b, 10, false, 10, 40}, {40, b, 20, false, 10, 40}}},
        {"latch from auto",
         {{95, Mode::automatic, 100, true},
          {90, Mode::automatic, 100, true},
          {88, Mode::automatic, 100, true},
          {87.9, b, 100},
          {60, b, 97},
          {60, b, 94}}},
        {"latch in max", {{99, Mode::max, 100, true}, {87, Mode::max, 100}}},
        {"latch then auto below the off point",
         {{96, b, 100, true}, {87, Mode::automatic, automatic}, {90, Mode::automatic, automatic}}},
        {"94 without the latch is ramped",
         {{70, b, 48.333333333333333}, {94, b, 58.333333333333333}}},
        {"auto clears the percentage", {{40, b, 0}, {70, Mode::automatic, automatic}, {80, b, 80}}},
        {"missing reading clears the latch",
         {{97, b, 100, true},
          {noReading, b, automatic},
          {90, Mode::automatic, automatic},
          {90, b, 100}}},
        {"missing reading ends the ramp", {{40, b, 0}, {noReading, b, automatic}, {90, b, 100}}},
        {"invalid custom curve runs the default curve",
         {{70, Mode::custom, 48.333333333333333, false, 10, 0, true, "60:10"}}},
        {"custom curve", {{55, Mode::custom, 50, false, 10, 0, true, "40:0,70:100"}}},
        {"temperature not a number gets the last point", {{kNaN, b, 100}}},
    };
    for (const auto& scenario : scenarios)
        run(scenario);
}

TEST(Controller, LatchesInEveryMode) {
    // The latch is settled before the mode is looked at, so mode auto gets 100 too. 88 still holds
    // it, as only a lower reading turns it off.
    for (Mode mode : modes::allCases) {
        run({std::string(modes::rawValue(mode)), {{95, mode, 100, true}, {88, mode, 100, true}}});
    }
}

TEST(Controller, LoadPercent) {
    struct Case {
        double busy, max, want;
    };
    // For 70 and a max of 30 the share is 10/40, which gives 7.5. The shares here are whole
    // quarters, which a double holds exactly, so the results need no tolerance.
    const Case cases[] = {
        {60, 30, 0}, {70, 30, 7.5}, {80, 30, 15},   {100, 30, 30},  {150, 30, 30},
        {0, 30, 0},  {-5, 30, 0},   {kNaN, 30, 30}, {90, 50, 37.5}, {100, 100, 100},
    };
    for (auto c : cases)
        EXPECT_EQ(Controller::loadPercent(c.busy, c.max), c.want) << c.busy;
}

TEST(Decision, Equality) {
    EXPECT_EQ(Decision::automatic(), Decision::automatic());
    EXPECT_EQ(Decision::percent(48.5), Decision::percent(48.5));
    EXPECT_NE(Decision::percent(48.5), Decision::percent(48.6));
    // Steering to 0 percent is a decision of its own, not the same as handing the fans back.
    EXPECT_NE(Decision::percent(0), Decision::automatic());
    EXPECT_EQ(Decision::percent(30).percentage(), 30);
    EXPECT_EQ(Decision::automatic().percentage(), std::nullopt);
}
