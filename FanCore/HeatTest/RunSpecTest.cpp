/*
 * Pins down the three ways a spec is identified: by its text, by equality with its hash, and by
 * its JSON. The text is coarser than equality, and the cases keep that difference visible.
 */
#include "FanCore/HeatTest/RunSpec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unordered_set>

TEST(RunSpec, SettingAndLabel) {
    struct Case {
        RunSpec spec;
        const char* setting;
        const char* label;
    };
    // 30.7 shows that the floor is cut, not rounded, and 0.5 that a floor above 0 is named even
    // when it cuts to 0. Mode::automatic is spelled "auto".
    const Case cases[] = {
        {{"cpu", Mode::balanced, 0, 1}, "balanced", "heat-test cpu balanced #1"},
        {{"cpu", Mode::balanced, 30.7, 1},
         "balanced floor 30%",
         "heat-test cpu balanced floor 30% #1"},
        {{"cpu", Mode::quiet, 30, 2}, "quiet floor 30%", "heat-test cpu quiet floor 30% #2"},
        {{"mem", Mode::max, 40, 5}, "max floor 40%", "heat-test mem max floor 40% #5"},
        {{"half", Mode::automatic, 0, 3}, "auto", "heat-test half auto #3"},
        {{"cpu", Mode::custom, 0.5, 1}, "custom floor 0%", "heat-test cpu custom floor 0% #1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.setting(), c.setting);
        EXPECT_EQ(c.spec.label(), c.label);
    }
    // Floors that cut to the same whole number are one setting, but two RunSpecs.
    const RunSpec low{"cpu", Mode::balanced, 30.2, 1}, high{"cpu", Mode::balanced, 30.9, 1};
    EXPECT_EQ(low.setting(), high.setting());
    EXPECT_NE(low, high);
}

TEST(RunSpec, HashesWithEquality) {
    // The last four entries each differ from the first in one field: rep, mode, workload, then
    // floor. A size of 5 shows that equality looks at all four.
    std::unordered_set<RunSpec> set = {{"cpu", Mode::balanced, 0, 1},
                                       {"cpu", Mode::balanced, 0, 2},
                                       {"cpu", Mode::quiet, 0, 1},
                                       {"mem", Mode::balanced, 0, 1},
                                       {"cpu", Mode::balanced, 30, 1}};
    EXPECT_EQ(set.size(), 5u);
    // -0.0 equals the 0 already in the set, so the insert must find that entry; this works only if
    // both zeros hash alike.
    EXPECT_FALSE(set.insert({"cpu", Mode::balanced, -0.0, 1}).second);
    EXPECT_TRUE(set.count({"cpu", Mode::balanced, 30, 1}));
    EXPECT_FALSE(set.count({"cpu", Mode::balanced, 30, 3}));
}

TEST(RunSpec, JsonForm) {
    const RunSpec spec{"cpu", Mode::performance, 30, 2};
    const auto json = runSpecToJson(spec);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(), R"({"floor":30.0,"mode":"performance","rep":2,"workload":"cpu"})");
    EXPECT_EQ(runSpecFromJson(*json), spec);
    EXPECT_EQ(runSpecToJson({"cpu", Mode::max, NAN, 1}), std::nullopt);

    // The rep of 3000000000 is whole but above the largest 32-bit int, 2147483647, so it is
    // refused instead of wrapping.
    const char* bad[] = {
        R"({"floor":0,"mode":"turbo","rep":1,"workload":"cpu"})",
        R"({"floor":0,"mode":"max","rep":1.5,"workload":"cpu"})",
        R"({"floor":"0","mode":"max","rep":1,"workload":"cpu"})",
        R"({"floor":0,"mode":"max","rep":1})",
        R"({"floor":0,"mode":"max","rep":1,"workload":null})",
        R"({"floor":0,"mode":"max","rep":3000000000,"workload":"cpu"})",
        R"(["cpu"])",
    };
    for (const char* text : bad)
        EXPECT_EQ(runSpecFromJson(nlohmann::json::parse(text)), std::nullopt) << text;
    // A rep written as 2.0 counts as whole; what matters is the value, not how the number is
    // spelled.
    EXPECT_EQ(runSpecFromJson(nlohmann::json::parse(
                  R"({"floor":0,"mode":"max","rep":2.0,"workload":"cpu","extra":1})")),
              (RunSpec{"cpu", Mode::max, 0, 2}));
}
