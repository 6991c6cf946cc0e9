/*
 * Pins the JSON helpers at their edges: invalid UTF-8, NUL bytes, wrong types, numbers outside int
 * and very deep nesting. Most tests are tables of an input and its expected answer, and paired
 * functions are checked against each other on the same input.
 */
#include "FanCore/Text/Json.h"

#include <gtest/gtest.h>

TEST(JsonText, DumpsSortedKeysAndReplacesBadUTF8) {
    nlohmann::json object = {{"b", 1}, {"a", 30.0}, {"name", std::string("x\xff" "y")}};
    // Keys come out sorted whatever their order above, and 30.0 keeps its fraction, so it stays a
    // floating-point number when read back.
    EXPECT_EQ(text::dumpJson(object), "{\"a\":30.0,\"b\":1,\"name\":\"x\xEF\xBF\xBDy\"}");
}

TEST(JsonText, ParseNeverThrows) {
    EXPECT_FALSE(text::parseJson("{").has_value());
    EXPECT_FALSE(text::parseJson("").has_value());
    EXPECT_EQ(text::parseJson("{\"a\":1}")->at("a"), 1);
}

TEST(JsonText, ANulByteAnywhereIsNotJson) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal; a plain C string would end at the first NUL
    // and hide the case.
    for (const auto data : {"{\"a\":1}\0"sv, "{\"a\":1}\0\0{"sv, "\0"sv, "{\"a\":\"\0\"}"sv,
                            "{\"a\":1\0}"sv}) {
        EXPECT_FALSE(text::parseJson(data).has_value()) << testing::PrintToString(data);
    }
}

TEST(JsonText, ValidUTF8ReplacesEachBrokenSequence) {
    // Some literals are split after \xFF because a hex escape takes every hex digit that follows,
    // and b is one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated 3-byte sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate: not UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [input, want] : cases) {
        EXPECT_EQ(text::validUTF8(input), want);
        // Ties the two functions together: text is valid exactly when the repair leaves it
        // unchanged.
        EXPECT_EQ(text::isValidUTF8(input), input == want) << input;
    }
}

TEST(JsonText, MembersReadOnlyWithTheirTypes) {
    const auto parsed = text::parseJson(
        R"({"n":2.5,"w":2.0,"big":3e9,"s":"x","b":false,"nul":null})");
    ASSERT_TRUE(parsed);
    const auto& object = *parsed;
    EXPECT_EQ(text::numberMember(object, "n"), 2.5);
    EXPECT_EQ(text::numberMember(object, "s"), std::nullopt);
    EXPECT_EQ(text::wholeMember(object, "w"), 2);
    EXPECT_EQ(text::wholeMember(object, "n"), std::nullopt);
    // 3e9 has no fraction but exceeds INT_MAX.
    EXPECT_EQ(text::wholeMember(object, "big"), std::nullopt);
    EXPECT_EQ(text::stringMember(object, "s"), "x");
    EXPECT_EQ(text::stringMember(object, "nul"), std::nullopt);
    EXPECT_EQ(text::booleanMember(object, "b"), false);
    EXPECT_EQ(text::booleanMember(object, "missing"), std::nullopt);
    EXPECT_TRUE(text::member(*text::parseJson("[1]"), "n").is_null());
}

TEST(JsonText, NestingIsMeasuredWithoutRecursion) {
    const std::pair<const char*, size_t> cases[] = {
        {"1", 0}, {"\"a\"", 0}, {"[]", 1}, {"{}", 1}, {"[1,{\"a\":[2]}]", 3}, {"[[],[[[]]],[]]", 4},
    };
    for (const auto& [text, depth] : cases) {
        // The loop variable `text` does not hide the namespace here, since a name before :: is
        // looked up only among namespaces and types.
        const auto value = nlohmann::json::parse(text);
        EXPECT_TRUE(text::nestsWithin(value, depth)) << text;
        // At depth 0, subtracting 1 would wrap round to the largest size_t.
        if (depth > 0) {
            EXPECT_FALSE(text::nestsWithin(value, depth - 1)) << text;
        }
    }
    // Far deeper than a recursive walk could go on a thread's stack.
    const auto deep = text::parseJson(std::string(200000, '[') + std::string(200000, ']'));
    ASSERT_TRUE(deep);
    EXPECT_FALSE(text::nestsWithin(*deep, 32));
    // The exact depth is still accepted, so the refusal above comes from the limit and not from
    // the size of the value.
    EXPECT_TRUE(text::nestsWithin(*deep, 200000));
}
