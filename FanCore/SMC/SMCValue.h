#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A raw SMC value: its type code with blanks trimmed ("flt", "ui8", "fpe2")
/// and its bytes (as many as the key's size, at most 32).
struct SMCValue {
    std::string type;
    std::vector<uint8_t> bytes;

    bool operator==(const SMCValue&) const = default;
};

// The SMC value encodings. Multi-byte integers are big-endian; "flt" is an
// IEEE-754 single in little-endian order.
namespace smcvalue {

/// A type code without leading and trailing blanks (spaces and tabs).
std::string trimmedType(std::string_view type);

/// The number the bytes hold under `type` (trimmed): flt (exactly 4 bytes),
/// ui8, ui16, ui32, fpe2, sp78. Absent for any other type, for "flt" of
/// another size, and for a value shorter than its type's width.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes);

/// The bytes that write `value` into a key of `type` (trimmed): flt, ui8 and
/// fpe2 have an encoding, every other type none.
///   ui8:  below 255, raised to at least 0, else 255; truncated toward zero.
///   fpe2: below 16383, raised to at least 0 and times 4, else 65532;
///         truncated toward zero. NaN fails the "below" test.
std::optional<std::vector<uint8_t>> encode(std::string_view type, double value);

// Plain packers for building key tables.
std::vector<uint8_t> flt(float value);
std::vector<uint8_t> ui16(uint16_t value);
std::vector<uint8_t> ui32(uint32_t value);
std::vector<uint8_t> fpe2(double value);
std::vector<uint8_t> sp78(double value);

} // namespace smcvalue
