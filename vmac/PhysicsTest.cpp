/*
 * Steps simulated Macs through load, fan commands and pinned temperatures, then checks the
 * temperatures, fan speeds and pressure level that result. Each test builds its own Physics
 * objects, so no state passes between tests, but within a test every run continues from where the
 * last one ended. Seconds here are simulated, counted in steps of 0.1 s. The firmware curve and
 * the pressure levels are also checked directly through static functions, without a simulation.
 */
#include "vmac/Physics.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

using namespace vmac;

namespace {

// The result is dereferenced unchecked, so the id must be one that findModel knows.
const Model& mac(const char* id) {
    return *findModel(id);
}

void run(Physics& physics, const PhysicsInputs& inputs, double seconds) {
    // The small margin absorbs rounding in the sum: ten additions of 0.1 give slightly less than
    // 1, so a run of 1 s would otherwise take an eleventh step.
    for (double t = 0; t < seconds - 1e-9; t += 0.1)
        physics.step(inputs, 0.1);
}

PhysicsInputs manual(size_t fans, double target, double busy = 0) {
    PhysicsInputs inputs;
    inputs.busy = busy;
    inputs.fans.assign(fans, FanCommand{true, target, false});
    return inputs;
}

double maxOf(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

// Averages the half-open range from `from` to `from + count`; count must not be zero, and the
// range must lie inside the vector, as neither is checked.
double meanOf(const std::vector<double>& values, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += values[i];
    return sum / double(count);
}

} // namespace

TEST(Physics, IdleMacRestsNearFortyDegreesWithDifferingSensors) {
    for (const Model& model : models()) {
        SCOPED_TRACE(model.id);
        Physics physics(model);
        run(physics, PhysicsInputs{}, 120);
        EXPECT_GT(physics.hottest(), 35);
        EXPECT_LT(physics.hottest(), 48);
        EXPECT_EQ(physics.pressure(), 0);
        const auto& temps = physics.chipTemps();
        EXPECT_GT(maxOf(temps) - *std::min_element(temps.begin(), temps.end()), 0.5);
        for (size_t i = 0; i < model.fans.size(); ++i) {
            EXPECT_EQ(physics.firmwareTarget(i), model.fans[i].min);
            // The speed gets a tolerance of 0.3 %, about 7 rpm at a minimum of 2317, while the
            // target above must match exactly.
            EXPECT_NEAR(physics.fanSpeed(i), model.fans[i].min, model.fans[i].min * 0.003);
        }
    }
}

TEST(Physics, LoadHeatsAndFansCool) {
    for (const Model& model : models()) {
        SCOPED_TRACE(model.id);
        const size_t fans = model.fans.size();
        Physics slow(model), fast(model);
        // Read before the first step: a new Physics already starts at its idle temperature, which
        // serves as the baseline below.
        const double idle = slow.hottest();
        run(slow, manual(fans, 0, 1), 30);
        EXPECT_GT(slow.hottest(), idle + 20) << "a load heats the chip within half a minute";
        // Together with the first 30 s this makes 600 s, the same load time as the fast machine
        // gets. Targets 0 and 1e6 lie outside the fans' range and stand for its two ends.
        run(slow, manual(fans, 0, 1), 570);
        run(fast, manual(fans, 1e6, 1), 600);
        // Fans at their maximum hold a full load in the eighties; at their
        // minimum it runs into throttling and heavy pressure, but no further.
        EXPECT_GT(fast.hottest(), 70);
        EXPECT_LT(fast.hottest(), 92);
        EXPECT_LT(fast.pressure(), 2);
        EXPECT_GT(slow.hottest(), 98);
        EXPECT_LT(slow.hottest(), 110);
        EXPECT_GE(slow.pressure(), 2);
        EXPECT_LT(slow.power(), fast.power()) << "a throttled chip draws less";

        // Once the load stops the chip cools back to its idle temperature.
        run(fast, manual(fans, 1e6, 0), 120);
        EXPECT_LT(fast.hottest(), idle + 2);
    }
}

TEST(Physics, GPULoadHeatsTheGPUSensorsMost) {
    const Model& model = mac("Mac17,9");
    Physics physics(model);
    PhysicsInputs inputs;
    inputs.gpu = 1;
    run(physics, inputs, 60);
    // Index 48 is the first Tg sensor, after 40 Tp and 8 Te; the comparison leaves the Te group
    // out.
    const auto& temps = physics.chipTemps();
    // Sensors are in the order Tp (40), Te (8), Tg (17).
    EXPECT_GT(meanOf(temps, 48, 17), meanOf(temps, 0, 40) + 10);
    EXPECT_GT(physics.gpuDie(), physics.cpuDie() + 10);
}

TEST(Physics, ManualFanFollowsItsTargetWithALagWithinItsRange) {
    const Model& model = mac("Mac17,9");
    struct Case {
        double target;
        double settled;
    };
    // Targets beyond the range settle at its nearer end: 20000 at 7826 and 100 at 2317.
    const Case cases[] = {{5000, 5000}, {20000, 7826}, {100, 2317}, {7826, 7826}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Physics physics(model);
        const double start = physics.fanSpeed(0);
        run(physics, manual(2, c.target), 2);
        // One time constant: about 63 % of the way.
        const double share = (physics.fanSpeed(0) - start) / (c.settled - start);
        // When the fan already starts at its settled speed, the share is 0/0, which is not a
        // number and would fail any comparison.
        if (c.settled != start) {
            EXPECT_NEAR(share, 0.63, 0.05);
        }
        // Checks the range after every step, so a brief overshoot is caught too; these 20 s are
        // ten more time constants, enough to settle.
        for (int i = 0; i < 200; ++i) {
            physics.step(manual(2, c.target), 0.1);
            EXPECT_GE(physics.fanSpeed(0), 2317);
            EXPECT_LE(physics.fanSpeed(0), 7826);
        }
        EXPECT_NEAR(physics.fanSpeed(0), c.settled, c.settled * 0.003);
    }
}

TEST(Physics, TargetThatIsNotANumberIsIgnored) {
    const Model& model = mac("Mac18,5");
    Physics physics(model);
    run(physics, manual(1, 3000), 30);
    // The last good target of 3000 stays in force. Infinity is ignored likewise, not clamped to
    // the maximum as a huge finite target is.
    run(physics, manual(1, NAN), 10);
    EXPECT_NEAR(physics.fanSpeed(0), 3000, 10);
    run(physics, manual(1, INFINITY), 10);
    EXPECT_NEAR(physics.fanSpeed(0), 3000, 10);
    EXPECT_TRUE(std::isfinite(physics.hottest()));
}

TEST(Physics, StalledFanStopsAndStartsAgain) {
    const Model& model = mac("Mac17,9");
    Physics physics(model);
    PhysicsInputs inputs = manual(2, 5000);
    run(physics, inputs, 20);
    inputs.fans[1].stalled = true;
    run(physics, inputs, 6);
    // Exactly zero is expected: a mere decay with a 2 s time constant would still leave about 250
    // rpm of 5000 after 6 s.
    EXPECT_EQ(physics.fanSpeed(1), 0);
    EXPECT_NEAR(physics.fanSpeed(0), 5000, 20);
    inputs.fans[1].stalled = false;
    run(physics, inputs, 20);
    EXPECT_NEAR(physics.fanSpeed(1), 5000, 20);
}

TEST(Physics, AutomaticFansFollowTheFirmwareCurve) {
    const Model& model = mac("Mac17,9");
    // 5509 is the span from 2317 to 7826. At 80, halfway from 60 to 100, the fan gets only a
    // quarter of it, 3694.25 rpm, so the curve is not a straight line.
    const std::pair<double, double> curve[] = {
        {40, 2317}, {60, 2317}, {80, 2317 + 5509 * 0.25}, {100, 7826}, {120, 7826}};
    for (auto [temp, rpm] : curve)
        EXPECT_DOUBLE_EQ(Physics::firmwareCurve(model, 1, temp), rpm) << temp;

    Physics physics(model);
    // With no fan commands given, the fans stay under firmware control.
    PhysicsInputs inputs;
    inputs.pinned = 80;
    run(physics, inputs, 20);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(physics.firmwareTarget(i), 2317 + 5509 * 0.25);
        EXPECT_NEAR(physics.fanSpeed(i), 2317 + 5509 * 0.25, 20);
    }
}

TEST(Physics, PinnedSensorsReadExactlyThePinnedValue) {
    Physics physics(mac("Mac18,5"));
    // Pinning takes effect at once, without a step.
    physics.pin(4.9);
    for (double temp : physics.chipTemps())
        EXPECT_EQ(temp, 4.9);
    PhysicsInputs inputs;
    // A pin given through the inputs replaces the earlier 4.9.
    inputs.pinned = 130;
    run(physics, inputs, 1);
    for (double temp : physics.chipTemps())
        EXPECT_EQ(temp, 130);
    EXPECT_EQ(physics.hottest(), 130);
    EXPECT_EQ(physics.pressure(), 3);
    physics.pin(std::nullopt);
    // The set drops duplicates, so 48 distinct values show that the sensors have left the shared
    // pinned reading.
    EXPECT_EQ(std::set(physics.chipTemps().begin(), physics.chipTemps().end()).size(), 48u);
}

TEST(Physics, PressureRisesWithTemperatureAndFallsWithHysteresis) {
    struct Case {
        double hottest;
        int previous;
        int level;
    };
    // Level 1 starts at 85 and level 2 at 98, but each is left only 3 degrees lower, below 82 and
    // 95. Thus 96 stays at level 2 when coming from 2, and 94.9 falls to 1. Several levels may be
    // crossed at once, as 106 from 0 and 40 from 3 show, and a previous level outside 0 to 3 is
    // tolerated.
    const Case cases[] = {
        {50, 0, 0},    {84.9, 0, 0}, {85, 0, 1}, {97.9, 1, 1}, {98, 0, 2},  {106, 0, 3},
        {130, 0, 3},   {96, 2, 2},   {95, 2, 2}, {94.9, 2, 1}, {82, 1, 1},  {81.9, 1, 0},
        {102.9, 3, 2}, {103, 3, 3},  {40, 3, 0}, {90, 4, 1},   {90, -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Physics::pressureFor(c.hottest, c.previous), c.level)
            << c.hottest << " from " << c.previous;
    }
}

TEST(Physics, TimeThatDoesNotPassChangesNothing) {
    Physics physics(mac("Mac17,9"));
    const double before = physics.cpuDie();
    physics.step(manual(2, 0, 1), 0);
    physics.step(manual(2, 0, 1), -1);
    // NaN compares false with everything, so a plain test for zero or less would let it through.
    physics.step(manual(2, 0, 1), NAN);
    EXPECT_EQ(physics.cpuDie(), before);
}

TEST(Physics, TheRoomDriftsByADegreeOverTheHour) {
    const Model& model = mac("Mac17,9");
    Physics still(model), drifting(model, 1, Realism{false, true});
    EXPECT_EQ(drifting.room(), model.thermal.ambient);
    struct Mark {
        double at, room;
    };
    double now = 0;
    for (const Mark mark : {Mark{900, 1}, Mark{1800, 0}, Mark{2700, -1}, Mark{3600, 0}}) {
        // Marks are absolute times, so only the remainder since the last one is run, 900 s each
        // time.
        run(drifting, PhysicsInputs{}, mark.at - now);
        run(still, PhysicsInputs{}, mark.at - now);
        now = mark.at;
        EXPECT_NEAR(drifting.room(), model.thermal.ambient + mark.room, 0.01) << mark.at;
        EXPECT_EQ(still.room(), model.thermal.ambient);
    }
}

TEST(Physics, TheCaseBodyWarmsOverMinutesFromTheSameIdle) {
    const Model& model = mac("Mac17,9");
    Physics plain(model), cased(model, 1, Realism{true, false});
    EXPECT_NEAR(cased.hottest(), plain.hottest(), 0.2);
    const PhysicsInputs load = manual(2, 4000, 0.6);
    // Advances the given machine by 720 s and returns the warming over the last 600, so a second
    // call on the same machine would not start from idle.
    const auto rise = [&](Physics& physics) {
        run(physics, load, 120);
        const double early = physics.hottest();
        run(physics, load, 600);
        return physics.hottest() - early;
    };
    // Without the case the chip has settled within two minutes; with it the
    // case goes on warming, and the chip with it.
    EXPECT_LT(std::fabs(rise(plain)), 0.3);
    EXPECT_GT(rise(cased), 1.0);
    // Relies on the load that the rise check above has already applied to this machine.
    EXPECT_GT(cased.caseTemp(), model.thermal.ambient + 5);
}
