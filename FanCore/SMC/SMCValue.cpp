/*
 * Converts between raw SMC value bytes and doubles, choosing the format by the trimmed type code.
 * Decoding covers more types than encoding, so some keys can be read as numbers but not written.
 * Out-of-range and NaN inputs are dealt with before each narrowing conversion, because converting
 * a double that does not fit the target type is undefined. The packers at the end produce the byte
 * orders that decoding expects.
 */
#include "FanCore/SMC/SMCValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace smcvalue {

// Only the view shrinks until the final copy; blanks inside the code stay.
std::string trimmedType(std::string_view type) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && blank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && blank(type.back()))
        type.remove_suffix(1);
    return std::string(type);
}

namespace {

// Narrowing a double beyond the float range is undefined; such values become
// the infinity of their sign, as IEEE narrowing gives.
float single(double value) {
    // NaN fails both comparisons and is converted as NaN.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return float(value);
}

// A packer's value limited to [low, high]; NaN, which no clamp limits,
// becomes 0 so the integer conversion stays defined.
double limited(double value, double low, double high) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, low, high);
}

// The caller must make sure that `bytes` holds at least `width` bytes; a width above 4 would push
// the first bytes out.
uint32_t bigEndian(std::span<const uint8_t> bytes, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

std::optional<double> decode(std::string_view rawType, std::span<const uint8_t> bytes) {
    const std::string type = trimmedType(rawType);
    if (type == "flt") {
        if (bytes.size() != 4) return std::nullopt;
        const uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                              uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return double(value);
    }
    size_t width = 0;
    if (type == "ui8") {
        width = 1;
    } else if (type == "ui16" || type == "fpe2" || type == "sp78") {
        width = 2;
    } else if (type == "ui32") {
        width = 4;
    } else {
        return std::nullopt;
    }
    // A value shorter than its type is never sent by the SMC; refuse it
    // rather than read past it.
    if (bytes.size() < width) return std::nullopt;
    const uint32_t raw = bigEndian(bytes, width);
    if (type == "fpe2") return raw / 4.0;
    // The step through int16_t restores the sign: 0xFF00 is 65280 unsigned but -256 signed, which
    // gives -1.0.
    if (type == "sp78") return int16_t(uint16_t(raw)) / 256.0;
    return double(raw);
}

std::optional<std::vector<uint8_t>> encode(std::string_view rawType, double value) {
    const std::string type = trimmedType(rawType);
    if (type == "flt") return flt(single(value));
    if (type == "ui8") {
        // The test is written so that NaN fails it and gives 255, the same as a value that is too
        // large.
        const double limited = value < 255 ? std::max(value, 0.0) : 255.0;
        return std::vector<uint8_t>{uint8_t(limited)};
    }
    if (type == "fpe2") {
        // The cap is 16383 * 4 = 65532, which still fits in 16 bits.
        const double limited = value < 16383 ? std::max(value, 0.0) * 4 : 65532.0;
        return ui16(uint16_t(limited));
    }
    return std::nullopt;
}

std::vector<uint8_t> flt(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

std::vector<uint8_t> ui16(uint16_t value) {
    return {uint8_t(value >> 8), uint8_t(value)};
}

std::vector<uint8_t> ui32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

std::vector<uint8_t> fpe2(double value) {
    // Unlike encode, which turns NaN into the maximum, this packer turns it into 0.
    return ui16(uint16_t(limited(value, 0.0, 16383.0) * 4));
}

std::vector<uint8_t> sp78(double value) {
    // 127.99 * 256 is 32765.44, so the upper limit fits in int16_t. Negative values go through the
    // signed type first, since converting a negative double straight to unsigned is undefined:
    // -20.5 becomes -5248, then 0xEB80.
    return ui16(uint16_t(int16_t(limited(value, -128.0, 127.99) * 256)));
}

} // namespace smcvalue
