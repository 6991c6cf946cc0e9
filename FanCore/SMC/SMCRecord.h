#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The 80-byte parameter record exchanged with the SMC's user client. The
// same layout serves as request and reply; integers are little-endian (the
// Mac's native order). Shared by the transport and by the in-process SMC.
namespace smcrecord {

inline constexpr size_t size = 80;

inline constexpr size_t keyOffset = 0;
inline constexpr size_t dataSizeOffset = 28;
inline constexpr size_t dataTypeOffset = 32;
inline constexpr size_t attributesOffset = 36;
inline constexpr size_t resultOffset = 40;
inline constexpr size_t statusOffset = 41;
inline constexpr size_t commandOffset = 42;
inline constexpr size_t indexOffset = 44;
inline constexpr size_t bytesOffset = 48;
inline constexpr size_t maxBytes = 32;

inline constexpr uint8_t readKey = 5;
inline constexpr uint8_t writeKey = 6;
inline constexpr uint8_t keyAtIndex = 8;
inline constexpr uint8_t keyInfo = 9;

// Result codes the SMC answers with (the reply's result byte).
inline constexpr uint8_t success = 0;
inline constexpr uint8_t keyNotFound = 0x84;
inline constexpr uint8_t keyNotWritable = 0x86;
inline constexpr uint8_t badArgument = 0x89;
inline constexpr uint8_t badCommand = 0x82;
inline constexpr uint8_t indexOutOfRange = 0xB8;

inline uint32_t load32(const uint8_t* record, size_t offset) {
    return uint32_t(record[offset]) | uint32_t(record[offset + 1]) << 8 |
           uint32_t(record[offset + 2]) << 16 | uint32_t(record[offset + 3]) << 24;
}

inline void store32(uint8_t* record, size_t offset, uint32_t value) {
    record[offset] = uint8_t(value);
    record[offset + 1] = uint8_t(value >> 8);
    record[offset + 2] = uint8_t(value >> 16);
    record[offset + 3] = uint8_t(value >> 24);
}

/// A key or type text as a four-character code, first character in the most
/// significant byte; only the first four bytes count, missing ones are 0.
inline uint32_t fourCC(std::string_view text) {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) {
        code = code << 8 | (i < text.size() ? uint8_t(text[i]) : 0);
    }
    return code;
}

/// The four characters of a code, most significant byte first.
inline std::string fourCCText(uint32_t code) {
    const char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return std::string(chars, 4);
}

} // namespace smcrecord
