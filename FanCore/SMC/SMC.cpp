/*
 * Turns the transport's status-returning calls into C++ values and exceptions. A read fills a
 * RawRead on the stack; the public methods differ in what follows, throwing or returning nothing
 * on a nonzero status, then copying out a value or decoding a number in place. Writing a number
 * starts with a read, because the key's current type picks the encoding.
 */
#include "FanCore/SMC/SMC.h"

#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/SMC/SMCTransport.h"
#include "FanCore/Text/Json.h"

#include <algorithm>

namespace {

// The key's first four bytes as the transport takes them, NUL-terminated.
struct KeyName {
    // The zero fill supplies the terminator for a name of any length: "ab" is followed by three
    // NULs, and "F10Md" is cut to "F10M".
    char text[5] = {};
    explicit KeyName(std::string_view key) {
        std::copy_n(key.begin(), std::min<size_t>(key.size(), 4), text);
    }
};

struct RawRead {
    int32_t status = 0;
    char type[5] = {};
    uint32_t size = 0;
    uint8_t bytes[smcrecord::maxBytes] = {};
};

RawRead rawRead(std::string_view key) {
    RawRead raw;
    raw.status = smc_read(KeyName(key).text, raw.type, &raw.size, raw.bytes);
    return raw;
}

SMCValue valueOf(const RawRead& raw) {
    // Meant for a read whose status was 0, with a size within the 32-byte array, as the size is
    // used directly as the end of the range.
    return SMCValue{smcvalue::trimmedType(text::validUTF8(std::string_view(raw.type, 4))),
                    std::vector<uint8_t>(raw.bytes, raw.bytes + raw.size)};
}

// The number a read holds, decoded where it lies: read for every chip
// sensor every second, so it makes no value of its own. A type that is not
// UTF-8 names no number type either way.
std::optional<double> numberOf(const RawRead& raw) {
    return smcvalue::decode(std::string_view(raw.type, 4), std::span(raw.bytes, raw.size));
}

} // namespace

SMC::SMC() {
    // Throwing here means the destructor never runs, so a failed open is not followed by
    // smc_close.
    if (const int32_t status = smc_open(); status != 0) throw SMCError::open(status);
}

SMC::~SMC() {
    smc_close();
}

void SMC::askAgain() {
    smc_ask_again();
}

SMCValue SMC::read(std::string_view key) {
    const RawRead raw = rawRead(key);
    if (raw.status != 0) throw SMCError::read(std::string(key), raw.status);
    return valueOf(raw);
}

std::optional<SMCValue> SMC::readIfPresent(std::string_view key) {
    const RawRead raw = rawRead(key);
    if (raw.status != 0) return std::nullopt;
    return valueOf(raw);
}

// The length is capped at 33 before it narrows to 32 bits, so a huge span cannot wrap round to a
// small, acceptable length.
void SMC::write(std::string_view key, std::span<const uint8_t> bytes) {
    // Anything above 32 bytes is refused by length alone.
    const auto length = uint32_t(std::min<size_t>(bytes.size(), smcrecord::maxBytes + 1));
    if (const int32_t status = smc_write(KeyName(key).text, bytes.data(), length); status != 0) {
        throw SMCError::write(std::string(key), status);
    }
}

double SMC::number(std::string_view key) {
    const RawRead raw = rawRead(key);
    if (raw.status != 0) throw SMCError::read(std::string(key), raw.status);
    if (auto number = numberOf(raw)) return *number;
    throw SMCError::type(std::string(key), valueOf(raw).type);
}

std::optional<double> SMC::numberIfPresent(std::string_view key) {
    const RawRead raw = rawRead(key);
    if (raw.status != 0) return std::nullopt;
    // Empty here can also mean that the key was read but its type is not numeric, which number
    // reports as a type error.
    return numberOf(raw);
}

void SMC::writeNumber(std::string_view key, double value) {
    // A key that cannot be read throws here, before anything is written.
    const SMCValue current = read(key);
    const auto bytes = smcvalue::encode(current.type, value);
    if (!bytes) throw SMCError::type(std::string(key), current.type);
    write(key, *bytes);
}

std::vector<std::string> SMC::allKeys() {
    const uint32_t count = smc_key_count();
    std::vector<std::string> keys;
    // The cap limits only the memory reserved up front; a count above 4096 is still walked in full
    // and the vector grows.
    keys.reserve(std::min<uint32_t>(count, 4096));
    for (uint32_t index = 0; index < count; ++index) {
        char name[5];
        if (smc_key_at(index, name) == 0)
            keys.push_back(text::validUTF8(std::string_view(name, 4)));
    }
    return keys;
}
