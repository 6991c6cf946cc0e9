// SMC values as a key answers them: any type code, any bytes, any size.

#include "FanCore/SMC/SMCValue.h"
#include "fuzz/Check.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace {

// Selector bytes 0 to 13 pick from here. The padded spellings exercise the trimming, and decode
// must refuse the last four.
constexpr std::array<std::string_view, 14> types = {"flt",  "ui8",  "ui16", "ui32",     "fpe2",
                                                    "sp78", " flt", "ui8 ", "\tfpe2\t", "sp78  ",
                                                    "si8",  "flag", "ch8*", ""};

bool isWhole(double v) {
    return std::trunc(v) == v;
}

// The number a packer is given, from eight bytes (NaN and infinities included).
double valueFrom(std::span<const uint8_t> bytes) {
    // Zero-filled, so fewer than eight bytes still give a defined number: none at all give 0.
    std::array<uint8_t, 8> raw{};
    std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), raw.size()));
    double value;
    std::memcpy(&value, raw.data(), sizeof value);
    return value;
}

void checkEncode(const std::string& type, double value) {
    const auto bytes = smcvalue::encode(type, value);
    // ui16, ui32 and sp78 can be decoded but not encoded, so no bytes is the right answer for
    // them.
    FUZZ_CHECK(bytes.has_value() == (type == "flt" || type == "ui8" || type == "fpe2"));
    if (!bytes) return;
    const auto back = smcvalue::decode(type, *bytes);
    FUZZ_CHECK(back.has_value());
    if (type == "flt") {
        FUZZ_CHECK(bytes->size() == 4);
        if (std::isnan(value)) {
            FUZZ_CHECK(std::isnan(*back));
        } else if (std::fabs(value) > std::numeric_limits<float>::max()) {
            // Past the float range only the sign survives. Taking this case first also keeps the
            // cast below within the range where it is defined.
            FUZZ_CHECK(std::isinf(*back) && std::signbit(*back) == std::signbit(value));
        } else {
            FUZZ_CHECK(*back == double(float(value)));
        }
    } else if (type == "ui8") {
        FUZZ_CHECK(bytes->size() == 1);
        // Clamped, then cut towards zero: -3 gives 0, 254.9 gives 254, 300 gives 255. NaN fails
        // the comparison and so expects 255.
        FUZZ_CHECK(*back == (value < 255 ? std::trunc(std::max(value, 0.0)) : 255.0));
    } else {
        FUZZ_CHECK(bytes->size() == 2);
        // Two fraction bits make steps of a quarter: 1.3 * 4 = 5.2 is cut to 5 and reads back as
        // 1.25. NaN expects the cap.
        FUZZ_CHECK(*back == (value < 16383 ? std::trunc(std::max(value, 0.0) * 4) / 4 : 16383.0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> input(data, size);
    std::string rawType;
    const uint8_t pick = input[0];
    input = input.subspan(1);
    if (pick < types.size()) {
        rawType = types[pick];
    } else {
        // A type code of up to four bytes taken from the input.
        const size_t length = std::min<size_t>(pick % 5, input.size());
        rawType.assign(reinterpret_cast<const char*>(input.data()), length);
        input = input.subspan(length);
    }
    const std::string type = smcvalue::trimmedType(rawType);
    FUZZ_CHECK(type.empty() || (type.front() != ' ' && type.front() != '\t' && type.back() != ' ' &&
                                type.back() != '\t'));

    const auto value = smcvalue::decode(rawType, input);
    // Padding must not change the answer. NaN differs from itself, so two NaN answers need the
    // second arm.
    FUZZ_CHECK(value == smcvalue::decode(type, input) ||
               (value && std::isnan(*value) && std::isnan(*smcvalue::decode(type, input))));
    size_t width = 0;
    if (type == "ui8") width = 1;
    if (type == "ui16" || type == "fpe2" || type == "sp78") width = 2;
    if (type == "ui32") width = 4;
    if (type == "flt") {
        FUZZ_CHECK(value.has_value() == (input.size() == 4));
        if (value) {
            float single;
            // flt is little-endian, unlike the integers below: 00 00 80 3F is 1.0.
            const uint32_t bits = uint32_t(input[0]) | uint32_t(input[1]) << 8 |
                                  uint32_t(input[2]) << 16 | uint32_t(input[3]) << 24;
            std::memcpy(&single, &bits, sizeof single);
            FUZZ_CHECK(*value == double(single) || (std::isnan(*value) && std::isnan(single)));
        }
    } else if (width == 0) {
        FUZZ_CHECK(!value);
    } else {
        // Longer input is accepted here and its extra bytes ignored, while flt wants exactly four.
        FUZZ_CHECK(value.has_value() == (input.size() >= width));
        if (value) {
            uint32_t raw = 0;
            // Big-endian: 01 02 gives 258.
            for (size_t i = 0; i < width; ++i)
                raw = raw << 8 | input[i];
            if (type == "fpe2") {
                FUZZ_CHECK(*value * 4 == double(raw));
            } else if (type == "sp78") {
                FUZZ_CHECK(*value >= -128 && *value < 128 && isWhole(*value * 256));
                // Undoes the signed scaling: FF 80 reads as -0.5, times 256 is -128, which is FF80
                // again in 16 bits.
                FUZZ_CHECK(uint16_t(int32_t(*value * 256)) == raw);
            } else {
                FUZZ_CHECK(*value == double(raw));
            }
        }
    }

    // The value's bytes serve a second time as a number to encode; after that, what decode
    // answered goes back through the encoder.
    checkEncode(type, valueFrom(input));
    if (value) checkEncode(type, *value);
    return 0;
}
