/*
 * Feeds sequences through the dead band and checks which values pass and what is remembered.
 */
#include "FanCore/Curve/Hysteresis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Hysteresis, LetsThroughChangesOfAtLeastTheBand) {
    struct Case {
        double band;
        std::vector<double> inputs;
        std::vector<bool> passed;
    };
    // With band 2, 41.9 is held at 1.9 from 40, while 42 is exactly 2 away and passes. A NaN that
    // passed becomes the reference, so 10.5 passes too; 10 is then only 0.5 away and held.
    const Case cases[] = {
        {2, {40, 41.9, 42, 40.5, 39.9}, {true, false, true, false, true}},
        // Measured from the last value let through: a drift passes once it adds up.
        {2, {50, 51, 51.5, 52, 52.5}, {true, false, false, true, false}},
        {0, {10, 10, 10}, {true, true, true}},
        {1, {10, kNaN, 10.5, 10}, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        Hysteresis filter(c.band);
        EXPECT_EQ(filter.last, std::nullopt);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            const auto out = filter.next(c.inputs[i]);
            EXPECT_EQ(out.has_value(), c.passed[i]) << "input " << i << " band " << c.band;
            if (out) {
                // NaN never equals itself, so it needs its own test.
                if (std::isnan(c.inputs[i])) {
                    EXPECT_TRUE(std::isnan(*out));
                } else {
                    EXPECT_EQ(*out, c.inputs[i]);
                }
            }
        }
    }
}

TEST(Hysteresis, HeldBackValuesKeepTheLast) {
    Hysteresis filter(2);
    filter.next(40);
    // Held back, so the reference must stay 40 for 42 to pass.
    filter.next(41.9);
    EXPECT_EQ(filter.last, 40);
    filter.next(42);
    EXPECT_EQ(filter.last, 42);
}
