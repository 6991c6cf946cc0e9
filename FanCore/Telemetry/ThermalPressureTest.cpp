/*
 * Runs ThermalPressure against a fake Source made of two lambdas, so the results never depend on
 * how warm the machine is. Each table row sets the two status codes and the raw state handed back,
 * then states what ok() and level() must answer. A second test pins the level names and the heavy
 * threshold.
 */
#include "FanCore/Telemetry/ThermalPressure.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    std::string name;
    int32_t registerStatus;
    int32_t stateStatus;
    // Kept at 64 bits for the last row: 1 << 40 cut to 32 bits is 0, which would pass for nominal.
    uint64_t state;
    bool ok;
    std::optional<int> level;
};

TEST(ThermalPressure, ReadsLevelThroughToken) {
    const std::vector<Case> cases = {
        {"nominal", 0, 0, 0, true, 0},
        {"heavy", 0, 0, 2, true, 2},
        {"sleeping", 0, 0, 4, true, 4},
        {"failed registration", 1000000, 0, 2, false, std::nullopt},
        {"failed read", 0, 1000000, 2, true, std::nullopt},
        {"state beyond any level", 0, 0, uint64_t{1} << 40, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        // The fake never hands out -1, so finding 42 here later proves that getState received the
        // registered token.
        int32_t tokenRead = -1;
        ThermalPressure::Source source{[&](int32_t* token) {
                                           if (c.registerStatus == 0) *token = 42;
                                           return c.registerStatus;
                                       },
                                       [&](int32_t token, uint64_t* state) {
                                           ++reads;
                                           tokenRead = token;
                                           if (c.stateStatus == 0) *state = c.state;
                                           return c.stateStatus;
                                       }};
        const ThermalPressure pressure(source);
        EXPECT_EQ(pressure.ok(), c.ok);
        EXPECT_EQ(pressure.level(), c.level);
        // Asked twice, since reading the level must not change the next answer.
        EXPECT_EQ(pressure.level(), c.level);
        if (c.ok) {
            EXPECT_EQ(pressure.token(), 42);
            EXPECT_EQ(tokenRead, 42);
        } else {
            // The failed row carries state 2, a valid level, so level() must answer absent without
            // reading at all.
            EXPECT_EQ(reads, 0);
        }
    }
}

TEST(ThermalPressure, NamesAndHeavy) {
    const std::array<std::string_view, 5> expected = {"nominal", "moderate", "heavy", "trapping",
                                                      "sleeping"};
    EXPECT_EQ(ThermalPressure::names, expected);
    EXPECT_EQ(ThermalPressure::heavy, 2);
    EXPECT_EQ(ThermalPressure::names[ThermalPressure::heavy], "heavy");
}

} // namespace
