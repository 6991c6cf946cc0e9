/*
 * Exercises the value conversions on their own, without a service or connection. Tables of cases
 * cover decoding, encoding and trimming, with values placed at the edges where clamping,
 * truncation or a length check takes effect. The last test sends numbers through a packer and back
 * through decode, then checks how the packers limit bad input.
 */
#include "FanCore/SMC/SMCValue.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SMCValue, Decode) {
    struct Case {
        const char* type;
        Bytes bytes;
        double value;
    };
    // Worked values: 0x1A80 is 6784, and 6784 / 256 is 26.5; 0xFFFF / 4 is 16383.75. The two-byte
    // ui8 case shows that extra bytes are ignored for integer types.
    const Case cases[] = {
        {"flt", {0x00, 0x00, 0xC8, 0x42}, 100.0},
        {"flt ", {0x00, 0x00, 0x96, 0x44}, 1200.0},
        {"flt", {0x00, 0x00, 0x80, 0xBF}, -1.0},
        {"ui8", {0x0C}, 12},
        {"ui8 ", {0xFF, 0x01}, 255},
        {"ui16", {0x12, 0x34}, 0x1234},
        {"ui32", {0x80, 0x00, 0x00, 0x01}, 2147483649.0},
        {"fpe2", {0x12, 0xC2}, 1200.5},
        {"fpe2", {0xFF, 0xFF}, 16383.75},
        {"sp78", {0xFF, 0x00}, -1.0},
        {"sp78", {0x1A, 0x80}, 26.5},
        {"sp78", {0x80, 0x00}, -128.0},
        {"\tsp78 ", {0x1A, 0x80}, 26.5},
    };
    for (const auto& c : cases) {
        const auto value = smcvalue::decode(c.type, c.bytes);
        // Stops the test here on an absent value, because the next check dereferences it.
        ASSERT_TRUE(value) << c.type;
        EXPECT_EQ(*value, c.value) << c.type;
    }
}

TEST(SMCValue, DecodeRefusesUnknownTypesAndShortValues) {
    // A float needs exactly four bytes, so five are refused as well as two. Type codes are
    // case-sensitive, hence "FLT" is unknown.
    const std::pair<const char*, Bytes> cases[] = {
        {"flt", {0x00, 0x00}},
        {"flt", {0x00, 0x00, 0xC8, 0x42, 0x00}},
        {"ui16", {0x12}},
        {"ui32", {0x12, 0x34, 0x56}},
        {"fpe2", {}},
        {"sp78", {0x1A}},
        {"ui8", {}},
        {"ch8*", {0x41}},
        {"FLT", {0x00, 0x00, 0xC8, 0x42}},
        {"", {}},
    };
    for (const auto& [type, bytes] : cases)
        EXPECT_FALSE(smcvalue::decode(type, bytes)) << type;
}

TEST(SMCValue, Encode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* type;
        double value;
        Bytes bytes;
    };
    // Truncation shows just below the limits: 254.99 gives 254, and 16382.99 * 4 = 65531.96 gives
    // 65531, or 0xFFFB. Floats beyond the range become infinity, with bits 0x7F800000 or
    // 0xFF800000.
    const Case cases[] = {
        {"flt", 1200, {0x00, 0x00, 0x96, 0x44}},
        {"flt ", 100, {0x00, 0x00, 0xC8, 0x42}},
        {"flt", 1e300, {0x00, 0x00, 0x80, 0x7F}},
        {"flt", -1e300, {0x00, 0x00, 0x80, 0xFF}},
        {"ui8", -3, {0x00}},
        {"ui8", 300, {0xFF}},
        {"ui8", 12.9, {0x0C}},
        {"ui8", 254.99, {0xFE}},
        {"ui8", 255, {0xFF}},
        {"ui8", nan, {0xFF}},
        {"ui8 ", 1, {0x01}},
        {"fpe2", 1200.7, {0x12, 0xC2}},
        {"fpe2", 20000, {0xFF, 0xFC}},
        {"fpe2", 16383, {0xFF, 0xFC}},
        {"fpe2", 16382.99, {0xFF, 0xFB}},
        {"fpe2", -5, {0x00, 0x00}},
        {"fpe2", nan, {0xFF, 0xFC}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smcvalue::encode(c.type, c.value), c.bytes) << c.type << " " << c.value;
    }
}

TEST(SMCValue, EncodeHasNothingForReadOnlyTypes) {
    // The first three types can be decoded but have no encoding; the others are known to neither
    // direction.
    for (const char* type : {"ui16", "ui32", "sp78", "flag", "", "FLT"}) {
        EXPECT_FALSE(smcvalue::encode(type, 1)) << type;
    }
}

TEST(SMCValue, TrimmedType) {
    const std::pair<const char*, const char*> cases[] = {
        {"flt ", "flt"}, {" \tui8\t ", "ui8"}, {"ui16", "ui16"}, {"    ", ""}, {"a b ", "a b"},
    };
    for (const auto& [raw, trimmed] : cases)
        EXPECT_EQ(smcvalue::trimmedType(raw), trimmed);
}

TEST(SMCValue, PackersReadBackThroughDecode) {
    // The numbers here are exact in their formats, such as 2317.25 in quarters, so the round trip
    // can be compared for equality.
    EXPECT_EQ(smcvalue::decode("flt", smcvalue::flt(61.25f)), 61.25);
    EXPECT_EQ(smcvalue::decode("ui16", smcvalue::ui16(0xBEEF)), 0xBEEF);
    EXPECT_EQ(smcvalue::decode("ui32", smcvalue::ui32(0xDEADBEEF)), 0xDEADBEEF);
    EXPECT_EQ(smcvalue::decode("fpe2", smcvalue::fpe2(2317.25)), 2317.25);
    EXPECT_EQ(smcvalue::decode("sp78", smcvalue::sp78(-20.5)), -20.5);
    // Out of range and NaN values are limited, never undefined.
    EXPECT_EQ(smcvalue::fpe2(-1), (Bytes{0x00, 0x00}));
    EXPECT_EQ(smcvalue::fpe2(std::nan("")), (Bytes{0x00, 0x00}));
    EXPECT_EQ(smcvalue::sp78(std::nan("")), (Bytes{0x00, 0x00}));
    // Limited to -128, which times 256 is -32768, or 0x8000.
    EXPECT_EQ(smcvalue::sp78(-500), (Bytes{0x80, 0x00}));
}

} // namespace
