/*
 * Pins down the number texts in both directions: shortest, format and whole write them, number,
 * integer and unsignedInteger read them, and rounded gives a double. The checks are mainly tables
 * of input and expected result. Where the library has floating-point to_chars, shortest is also
 * compared with it over powers of two and random doubles. One test switches the thread to a
 * decimal-comma locale and skips itself when none can be had.
 */
#include "FanCore/Text/Number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>
#include <random>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using text::number;

TEST(NumberText, ShortestKeepsPointOnWholeValues) {
    const std::pair<double, const char*> cases[] = {
        {30, "30.0"},      {41.25, "41.25"},
        {0.1, "0.1"},      {-2, "-2.0"},
        {1.5, "1.5"},      {24, "24.0"},
        {1e300, "1e+300"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (auto [value, want] : cases)
        EXPECT_EQ(text::shortest(value), want) << value;
}

TEST(NumberText, ShortestIsTheFewestDigitsInTheShorterForm) {
    // The lengths are compared before ".0" is added: 0.0001 takes six characters plain and five as
    // "1e-04", so the exponent form wins, while 0.001 and "1e-03" tie at five and the plain form
    // stays. 123456 is shorter plain and gets its ".0" afterwards.
    const std::pair<double, const char*> cases[] = {
        {0, "0.0"},
        {-0.0, "-0.0"},
        {1e20, "1e+20"},
        {1e15, "1e+15"},
        {123456, "123456.0"},
        {1.5e-7, "1.5e-07"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {53165205877497296.0, "53165205877497296.0"},
        {5e-324, "5e-324"},
        {0.3, "0.3"},
        {2.0 / 3, "0.6666666666666666"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto [value, want] : cases)
        EXPECT_EQ(text::shortest(value), want) << value;
#if defined(__cpp_lib_to_chars)
    // Where the standard library has it, the text is exactly to_chars's.
    auto same = [](double v) {
        char buffer[64];
        // to_chars writes no terminating NUL, so the text is bounded by the returned pointer.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        std::string want(buffer, end);
        // to_chars gives a bare "30" for a whole value where shortest gives "30.0", so the
        // expected text gets the same ending.
        if (want.find_first_of(".e") == std::string::npos) want += ".0";
        return text::shortest(v) == want
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << text::shortest(v) << " for " << want;
    };
    // Powers of two, whose gap below is half the gap above.
    for (int k = -1074; k <= 1023; ++k)
        ASSERT_TRUE(same(std::ldexp(1.0, k))) << k;
    // The fixed seed gives the same doubles on each run, so a failure can be repeated from the
    // bits it prints.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits with all exponent bits set are an infinity or a NaN, which shortest spells
        // by itself.
        if (!std::isfinite(value)) continue;
        // The raw bits spread over the whole exponent range. The second value covers ordinary
        // magnitudes: bits >> 11 leaves 53 bits, which a double holds exactly, and the factor
        // 2^-20 brings it below 2^33 with a binary fraction.
        for (double v : {value, std::ldexp(static_cast<double>(bits >> 11), -20)}) {
            ASSERT_TRUE(same(v)) << bits;
        }
    }
#endif
}

namespace {

// A locale that writes a decimal comma: the system's German one, or one built
// from the system's locale sources into `folder`; null when neither is there.
locale_t commaLocale(const std::string& folder) {
    if (locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr)) return german;
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    // A nonzero status, as when localedef is not installed, gives null, and the caller then skips
    // the test.
    if (std::system(build.c_str()) != 0) return nullptr;
    // LOCPATH has to be set before newlocale, which looks there for the locale just built; it is
    // unset again so that later lookups in this process use the usual places.
    setenv("LOCPATH", folder.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps what it made of LOCPATH for good.
    __lsan::ScopedDisabler keptByTheCLibrary;
#endif
    locale_t built = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
    unsetenv("LOCPATH");
    return built;
}

} // namespace

TEST(NumberText, WritesPointsWhateverTheLocaleOfTheProcess) {
    // A GUI toolkit sets the user's locale at start; numbers written for files
    // and for the panel must keep their point.
    const auto folder = std::filesystem::temp_directory_path() / "ventara-locale-test";
    std::filesystem::create_directories(folder);
    const locale_t comma = commaLocale(folder.string());
    std::filesystem::remove_all(folder);
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma here";
    // uselocale changes the calling thread only. The texts are made while it is in force and
    // checked after the old locale is back, so a failing ASSERT cannot leave the comma locale set,
    // and freelocale does not free a locale still in use.
    const locale_t previous = uselocale(comma);
    char raw[16];
    // The control: plain snprintf must show the comma, or the two texts below would prove nothing.
    std::snprintf(raw, sizeof raw, "%.1f", 61.64);
    const std::string formatted = text::format("Chip %.1f°C", 61.64);
    const std::string written = text::shortest(41.25);
    uselocale(previous);
    freelocale(comma);
    ASSERT_STREQ(raw, "61,6"); // the locale really writes a comma
    EXPECT_EQ(formatted, "Chip 61.6°C");
    EXPECT_EQ(written, "41.25");
}

TEST(NumberText, RoundsHalfAwayFromZero) {
    // 61.25 * 10 is exactly 612.5, which std::round takes to 613, hence 61.3; 61.24 gives 612.4
    // and falls to 612.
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
    // With the "!" this makes 301 characters, more than format's 256-byte stack buffer, so the
    // text is formatted a second time into a string of the right size.
    const std::string longer(300, 'x');
    EXPECT_EQ(text::format("%s!", longer.c_str()), longer + "!");
}

TEST(NumberText, CommandLineNumberRule) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2", 2.0},
        {"0.5", 0.5},
        {"1e1", 10.0},
        {"-3", -3.0},
        {"62.5", 62.5},
        {"", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"2s", std::nullopt},
        {"\t2", std::nullopt},
        {"2\n", std::nullopt},
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (auto [input, want] : cases)
        EXPECT_EQ(number(input), want) << '"' << input << '"';
    EXPECT_TRUE(std::isinf(*number("inf")));
    EXPECT_TRUE(std::isnan(*number("nan")));
    // strtod stops at the NUL after one character of three, and the leftover length makes the
    // result absent.
    EXPECT_EQ(number(std::string_view("2\0x", 3)), std::nullopt);
    // 200 characters exceed the 128-byte buffer in number, which takes the path through a heap
    // string.
    EXPECT_EQ(number(std::string(200, '1')), 1.1111111111111111e199);
}

TEST(NumberText, DecimalIntegers) {
    // The negative range reaches one further: magnitude 2^63 is accepted after "-" and refused
    // without it. Only one sign is removed, so "+-5" leaves "-5" to an unsigned parse that takes
    // no sign.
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
    // The cast to long long has no negative zero, so the sign goes with the fraction; "%.0f" of
    // the truncated value would give "-0".
    EXPECT_EQ(text::whole(-0.7), "0");
    EXPECT_EQ(text::whole(2317), "2317");
}
