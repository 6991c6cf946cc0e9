/*
 * Steps the heat model from fixed states and compares it with figures worked out apart from
 * step(): the resting temperatures, the starting state for given die readings, and the direction
 * in which fans and load push the CPU. The expected values come partly from the fixture's
 * parameters and partly from literal numbers, so a change to the fixture can break both.
 */
#include "FanCore/WhatIf/HeatModel.h"

#include "FanCore/WhatIf/WhatIfFixture.h"

#include <gtest/gtest.h>

using namespace WhatIf;

TEST(HeatModel, SettlesWhereTheHeatItMakesEqualsWhatTheAirCarriesOff) {
    const HeatModel m = fixture::truth();
    for (const HeatModel::Inputs in : {HeatModel::Inputs{0, 0, 0}, HeatModel::Inputs{1, 0.5, 0.3},
                                       HeatModel::Inputs{0.5, 1, 1}}) {
        // The start is arbitrary, as the steps that follow must bring every input to its resting
        // point within 1e-6.
        HeatModel::State s{40, 40, 40};
        for (int i = 0; i < 50000; ++i)
            m.step(s, in);
        const double cpuHeat = m.cpuIdle + m.cpuBusy * in.busy;
        const double gpuHeat = m.gpuIdle + m.gpuBusy * in.gpu;
        // At rest the body passes on as much heat as it takes in, so the two links act in series,
        // like a*b/(a+b).
        const double throughCase = m.caseIn * m.caseOut / (m.caseIn + m.caseOut);
        const double sink =
            m.room + (cpuHeat + gpuHeat) / (m.airStill + m.airFans * in.fans + throughCase);
        EXPECT_NEAR(s.sink, sink, 1e-6);
        EXPECT_NEAR(s.cpu, sink + m.cpuRise * cpuHeat, 1e-6);
        EXPECT_NEAR(s.gpu, sink + m.gpuRise * gpuHeat, 1e-6);
        EXPECT_NEAR(s.body, (m.caseIn * sink + m.caseOut * m.room) / (m.caseIn + m.caseOut), 1e-6);
    }
}

TEST(HeatModel, StartsFromTheMeasuredDiesWithTheSinkBelowThem) {
    const HeatModel m = fixture::truth();
    const HeatModel::Inputs in{0.5, 0, 0.2};
    const double gpu = 50;
    const auto both = m.start(60, &gpu, in);
    EXPECT_EQ(both.cpu, 60);
    EXPECT_EQ(both.gpu, 50);
    // Each die gives its own estimate of the sink, 60 - 4.2 = 55.8 and 50 - 0.3 = 49.7, and the
    // start is their mean, 52.75.
    EXPECT_NEAR(both.sink, (60 - 4 * 1.05 + 50 - 3 * 0.1) / 2, 1e-12);
    const auto cpuOnly = m.start(60, nullptr, in);
    EXPECT_NEAR(cpuOnly.sink, 60 - 4 * 1.05, 1e-12);
    EXPECT_NEAR(cpuOnly.gpu, cpuOnly.sink + 3 * 0.1, 1e-12);
    EXPECT_NEAR(cpuOnly.body,
                (m.caseIn * cpuOnly.sink + m.caseOut * m.room) / (m.caseIn + m.caseOut), 1e-12);
}

TEST(HeatModel, FasterFansCoolAndMoreLoadHeats) {
    const HeatModel m = fixture::truth();
    const auto after = [&](HeatModel::Inputs in) {
        // Each call starts from the same state, so only the inputs can make the results differ.
        HeatModel::State s{60, 50, 45};
        for (int i = 0; i < 60; ++i)
            m.step(s, in);
        return s.cpu;
    };
    EXPECT_LT(after({0.5, 0, 1}), after({0.5, 0, 0}));
    EXPECT_GT(after({1, 0, 0.5}), after({0.2, 0, 0.5}));
    EXPECT_GT(after({0.5, 1, 0.5}), after({0.5, 0, 0.5}));
}
