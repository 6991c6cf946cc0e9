/*
 * Runs learn on logs simulated by the fixture and checks its answer: close figures for a log with
 * known settings, no heavy temperature where the pressure never turned heavy, and the exact
 * message of each refusal. Tests assert which alternative the variant holds before using its
 * value, because std::get throws on the wrong one.
 */
#include "FanCore/WhatIf/Fit.h"

#include "FanCore/WhatIf/WhatIfFixture.h"

#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

const Settings balanced(Mode::balanced, 0, true, std::string(Curve::defaultText));

} // namespace

TEST(Fit, ExplainsALogOfAMacThatIsSuchAModel) {
    // 3200 s is under two hours, so the later fits use the whole log, while the starting shapes
    // are tried on two 1200 s windows, from seconds 0 and 2000.
    const auto log =
        fixture::simulatedLog(3200, balanced, fixture::spells(), fixture::truth(), 0.4, 75);
    const auto learnt = learn(log);
    ASSERT_TRUE(std::holds_alternative<Learnt>(learnt)) << std::get<std::string>(learnt);
    const Learnt& l = std::get<Learnt>(learnt);
    EXPECT_LT(l.errorRMS, 0.05);
    EXPECT_LT(l.errorWorst, 0.3);
    EXPECT_NEAR(l.fanFollow, 0.4, 0.01);
    double hottest = 0;
    for (const auto& s : log.seconds)
        hottest = std::max(hottest, s.temp);
    EXPECT_EQ(l.hottestLogged, hottest);
    ASSERT_TRUE(l.heavyFrom);
    // learn takes median readings over the seconds in which the pressure switched, so these come
    // close to the thresholds without matching them exactly.
    EXPECT_NEAR(*l.heavyFrom, 75, 0.5);
    EXPECT_NEAR(*l.heavyUntil, 72, 0.5);
}

TEST(Fit, LeavesTheHeavyTemperatureUnknownWhenTheLogNeverShowsIt) {
    const auto log = fixture::simulatedLog(1600, balanced, fixture::spells());
    const auto learnt = learn(log);
    ASSERT_TRUE(std::holds_alternative<Learnt>(learnt));
    EXPECT_FALSE(std::get<Learnt>(learnt).heavyFrom);
}

TEST(Fit, RefusesALogThatCannotTeachIt) {
    const auto good = fixture::simulatedLog(1600, balanced, fixture::spells());
    struct Case {
        const char* name;
        std::function<LogSeries()> log;
        std::string message;
    };
    // learn checks length, fans, load and steering in this order and stops at the first failure,
    // so each log must pass the checks before its own.
    const std::vector<Case> cases = {
        {"too few seconds", [] { return fixture::simulatedLog(179, balanced, fixture::spells()); },
         "too few seconds to learn from: 179 usable seconds of log in the window, at least 180 "
         "needed"},
        {"fans that never moved",
         [&] {
             auto log = good;
             // Alternates 0.30 and 0.34, a span of 0.04 against the limit of 0.05.
             for (auto& s : log.seconds)
                 s.fans = 0.3 + (&s - log.seconds.data()) % 2 * 0.04;
             return log;
         },
         "the fans never moved in the window (their speed stayed within 5 % of its range): the "
         "model cannot learn what they do"},
        {"a load that never changed",
         [&] {
             auto log = good;
             for (auto& s : log.seconds) {
                 // Only a log with both loads flat is refused: busy spreads by 0.15, under 0.20,
                 // and the GPU not at all.
                 s.busy = 0.3 + (&s - log.seconds.data()) % 2 * 0.15;
                 s.gpu = 0.1;
             }
             return log;
         },
         "the load never changed in the window (CPU and GPU busy each stayed within 20 points): "
         "the model cannot learn what it does"},
        {"fans never steered",
         [&] {
             auto log = good;
             // Seconds 0 to 58 keep their targets, one short of the 60 needed.
             for (size_t k = 59; k < log.seconds.size(); ++k)
                 log.seconds[k].target.reset();
             return log;
         },
         "the service steered the fans for only 59 s in the window, at least 60 needed: how they "
         "follow a target cannot be learnt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto learnt = learn(c.log());
        ASSERT_TRUE(std::holds_alternative<std::string>(learnt));
        EXPECT_EQ(std::get<std::string>(learnt), c.message);
    }
}
