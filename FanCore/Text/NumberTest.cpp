#include "FanCore/Text/Number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using text::number;

TEST(NumberText, ShortestKeepsPointOnWholeValues) {
    const std::pair<double, const char*> cases[] = {
        {30, "30.0"}, {41.25, "41.25"}, {0.1, "0.1"}, {-2, "-2.0"}, {1.5, "1.5"},
        {24, "24.0"}, {1e300, "1e+300"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (auto [value, want] : cases) EXPECT_EQ(text::shortest(value), want) << value;
}

TEST(NumberText, RoundsHalfAwayFromZero) {
    EXPECT_EQ(text::rounded(61.25, 1), 61.3);
    EXPECT_EQ(text::rounded(61.24, 1), 61.2);
    EXPECT_EQ(text::rounded(-0.5, 0), -1.0);
    EXPECT_EQ(text::rounded(0.005, 2), 0.01);
    EXPECT_EQ(text::rounded(0.004, 2), 0.0);
    EXPECT_EQ(text::rounded(2.5, 0), 3.0);
}

TEST(NumberText, FormatRoundsHalfToEvenLikeC) {
    EXPECT_EQ(text::format("%.0f", 12.5), "12");
    EXPECT_EQ(text::format("%.0f", 13.5), "14");
    EXPECT_EQ(text::format("fan %d  %5.0f rpm", 0, 2301.4), "fan 0   2301 rpm");
    const std::string longer(300, 'x');
    EXPECT_EQ(text::format("%s!", longer.c_str()), longer + "!");
}

TEST(NumberText, CommandLineNumberRule) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2", 2.0}, {"0.5", 0.5}, {"1e1", 10.0}, {"-3", -3.0}, {"62.5", 62.5},
        {"", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt}, {"2s", std::nullopt},
        {"\t2", std::nullopt}, {"2\n", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt},
    };
    for (auto [input, want] : cases) EXPECT_EQ(number(input), want) << '"' << input << '"';
    EXPECT_TRUE(std::isinf(*number("inf")));
    EXPECT_TRUE(std::isnan(*number("nan")));
    EXPECT_EQ(number(std::string_view("2\0x", 3)), std::nullopt);
    EXPECT_EQ(number(std::string(200, '1')), 1.1111111111111111e199);
}

TEST(NumberText, DecimalIntegers) {
    const std::pair<const char*, std::optional<int64_t>> signedCases[] = {
        {"5", 5},
        {"+5", 5},
        {"-1", -1},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"2.5", std::nullopt},
        {"1e1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt}};
    for (auto [input, want] : signedCases) {
        EXPECT_EQ(text::integer(input), want) << '"' << input << '"';
    }

    const std::pair<const char*, std::optional<uint64_t>> unsignedCases[] = {
        {"0", 0},
        {"+42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {"1\n", std::nullopt}};
    for (auto [input, want] : unsignedCases) {
        EXPECT_EQ(text::unsignedInteger(input), want) << '"' << input << '"';
    }
    EXPECT_EQ(text::integer(std::string_view("5\0", 2)), std::nullopt);
}

TEST(NumberText, WholeDropsTheFraction) {
    EXPECT_EQ(text::whole(3000.9), "3000");
    EXPECT_EQ(text::whole(-0.7), "0");
    EXPECT_EQ(text::whole(2317), "2317");
}
