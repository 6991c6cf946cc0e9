/*
 * Compares the written JSON character by character, which fixes key order, number format and the
 * lack of spaces. The reading tests then send written text back through the parser and try input
 * that must give an empty map.
 */
#include "FanCore/HeatTest/Context.h"

#include <gtest/gtest.h>

using HeatTest::Context;

TEST(ContextJson, EveryValueATextOnOneLine) {
    // The .6 is cut off, not rounded: the expected time ends in :09.
    const Instant started = text::fromEpochSeconds(1741352709.6);
    // The seed is the largest 64-bit value, which a double could not hold exactly.
    EXPECT_EQ(HeatTest::contextJson(Context{started, "Mac17,9", 22.5, 18446744073709551615u, 60}),
              R"({"model":"Mac17,9","room":"22.5","seconds":"60","seed":"18446744073709551615",)"
              R"("started":"2025-03-07T13:05:09Z"})");
    EXPECT_EQ(HeatTest::contextJson(Context{started, "Mac18,5", 24, 7, 30}),
              R"({"model":"Mac18,5","room":"24.0","seconds":"30","seed":"7",)"
              R"("started":"2025-03-07T13:05:09Z"})");
    // An absent room keeps its key with an empty text.
    EXPECT_EQ(HeatTest::contextJson(Context{started, "Mac18,5", std::nullopt, 7, 30}),
              R"({"model":"Mac18,5","room":"","seconds":"30","seed":"7",)"
              R"("started":"2025-03-07T13:05:09Z"})");
}

TEST(ContextJson, ReadsOnlyAnObjectOfTexts) {
    const std::map<std::string, std::string> written = {{"model", "Mac17,9"},
                                                        {"room", ""},
                                                        {"seconds", "60"},
                                                        {"seed", "7"},
                                                        {"started", "2025-03-07T13:05:09Z"}};
    EXPECT_EQ(HeatTest::readContextJson(HeatTest::contextJson(
                  Context{text::fromEpochSeconds(1741352709), "Mac17,9", std::nullopt, 7, 60})),
              written);
    // Keys are not checked: unknown ones are kept and missing ones are no error.
    EXPECT_EQ(HeatTest::readContextJson(R"({"model":"x","extra":"y"})"),
              (std::map<std::string, std::string>{{"extra", "y"}, {"model", "x"}}));
    // The first has a good member before the number, and the last a whole object before the stray
    // text; neither yields anything.
    for (const char* other : {R"({"model":"x","seconds":60})", R"({"room":null})", R"(["x"])",
                              R"("x")", "", "{", R"({"model":"x"} trailing)"}) {
        EXPECT_TRUE(HeatTest::readContextJson(other).empty()) << other;
    }
}
