#include "FanCore/WhatIf/Replay.h"

#include "FanCore/WhatIf/WhatIfFixture.h"

#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

Settings setting(Mode mode, double floor = 0, bool boost = true) {
    return Settings(mode, floor, boost, std::string(Curve::defaultText));
}

Learnt exact() {
    Learnt l;
    l.model = fixture::truth();
    l.fanFollow = 0.4;
    return l;
}

double rms(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

} // namespace

// The replay runs the service's timing: a model that is the Mac gives back
// the log second for second, under the setting that ran and under others.
TEST(Replay, AnExactModelGivesBackTheLogOfEachSetting) {
    const auto balanced = fixture::simulatedLog(1600, setting(Mode::balanced), fixture::spells());
    const auto modelled = replayLogged(balanced, exact(), setting(Mode::balanced));
    const auto real = logged(balanced);
    EXPECT_LT(rms(modelled.temp, real.temp), 1e-9);
    EXPECT_LT(rms(modelled.fans, real.fans), 1e-9);
    for (const Settings& other :
         {setting(Mode::quiet), setting(Mode::max), setting(Mode::balanced, 40),
          setting(Mode::performance, 0, false), Settings(Mode::custom, 0, true, "50:0,70:100")}) {
        SCOPED_TRACE(std::string(modes::rawValue(other.mode)));
        const auto truth = logged(fixture::simulatedLog(1600, other, fixture::spells()));
        const auto predicted = replay(balanced, exact(), other);
        EXPECT_LT(rms(predicted.temp, truth.temp), 1e-9);
        EXPECT_LT(rms(predicted.fans, truth.fans), 1e-9);
    }
}

TEST(Replay, ALearntModelPredictsAnotherSetting) {
    const auto balanced = fixture::simulatedLog(2400, setting(Mode::balanced), fixture::spells());
    const auto learnt = learn(balanced);
    ASSERT_TRUE(std::holds_alternative<Learnt>(learnt));
    for (const Settings& other : {setting(Mode::quiet), setting(Mode::max)}) {
        const auto truth = logged(fixture::simulatedLog(2400, other, fixture::spells()));
        const auto predicted = replay(balanced, std::get<Learnt>(learnt), other);
        SCOPED_TRACE(std::string(modes::rawValue(other.mode)));
        // A balanced log runs its fans fast only under load, so the fit
        // leans on its belief of a 25 °C room against this Mac's 24 °C: max,
        // which runs the fans fast at idle too, shows it most.
        EXPECT_LT(rms(predicted.temp, truth.temp), other.mode == Mode::max ? 0.6 : 0.2);
        EXPECT_LT(rms(predicted.fans, truth.fans), 0.01);
    }
}

TEST(Replay, EachPieceStartsFromItsOwnFirstSecond) {
    auto log = fixture::simulatedLog(1200, setting(Mode::balanced), fixture::spells());
    // A gap after second 599: the second piece starts at a logged 90 °C.
    log.pieceStarts = {0, 600};
    log.seconds[600].temp = 90;
    log.seconds[600].cpuTemp = 90;
    const auto trace = replay(log, exact(), setting(Mode::max));
    EXPECT_EQ(trace.temp[600], 90);
    EXPECT_EQ(trace.fans[600], log.seconds[600].fans);
    // A fresh controller: the first step of the piece is not ramped from
    // the end of the one before.
    const auto quiet = replay(log, exact(), setting(Mode::quiet));
    EXPECT_EQ(quiet.temp[600], 90);
    EXPECT_NEAR(quiet.fans[601],
                log.seconds[600].fans +
                    0.4 * (Curve::parse("50:0,65:20,80:55,90:100").percentAt(90) / 100 -
                           log.seconds[600].fans),
                1e-12);
}

TEST(Replay, SecondsTheServiceDidNotSteerKeepTheirLoggedFans) {
    auto log = fixture::simulatedLog(800, setting(Mode::balanced), fixture::spells());
    for (size_t k = 300; k < 400; ++k) {
        log.seconds[k].target.reset();
        log.seconds[k].fans = 0.9;
    }
    const auto modelled = replayLogged(log, exact(), setting(Mode::balanced));
    for (size_t k = 301; k < 400; ++k)
        EXPECT_EQ(modelled.fans[k], 0.9) << k;
    // A setting tried steers them.
    EXPECT_NE(replay(log, exact(), setting(Mode::balanced)).fans[350], 0.9);
}

TEST(Replay, HeavyPressureFollowsTheLearntTemperatures) {
    const auto log = fixture::simulatedLog(800, setting(Mode::balanced), fixture::spells());
    Learnt l = exact();
    EXPECT_TRUE(replay(log, l, setting(Mode::quiet)).heavy.empty());
    l.heavyFrom = 60;
    l.heavyUntil = 55;
    const auto trace = replay(log, l, setting(Mode::quiet));
    ASSERT_EQ(trace.heavy.size(), trace.temp.size());
    bool heavy = false;
    size_t seen = 0;
    for (size_t k = 0; k < trace.temp.size(); ++k) {
        heavy = trace.temp[k] >= 60 || (heavy && trace.temp[k] >= 55);
        EXPECT_EQ(trace.heavy[k], heavy) << k;
        seen += heavy;
    }
    EXPECT_GT(seen, 0u);
}
