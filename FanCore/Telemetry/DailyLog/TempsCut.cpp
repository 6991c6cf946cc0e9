#include "FanCore/Telemetry/DailyLog/TempsCut.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace dailylog {

namespace {

// Sixteen bytes at a time, in the vector registers every x86-64 and arm64
// processor has (SSE2, NEON).
using Bytes = unsigned char __attribute__((vector_size(16)));

Bytes load(const char* at) {
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool any(Bytes mask) {
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

constexpr std::string_view tempsKey = ",\"temps\":{";

// The first `,"temps":{` in [begin, end), or null.
const char* findTempsKey(const char* begin, const char* end) {
    constexpr size_t last = tempsKey.size() - 1;
    const char* at = begin;
    // Candidates by four of the bytes, sixteen starting places at a time.
    for (; end - at >= static_cast<ptrdiff_t>(16 + last); at += 16) {
        const Bytes maybe = (load(at) == ',') & (load(at + 1) == '"') & (load(at + 2) == 't') &
                            (load(at + last) == '{');
        if (!any(maybe)) continue;
        for (int i = 0; i < 16; ++i) {
            if (maybe[i] && std::memcmp(at + i, tempsKey.data(), tempsKey.size()) == 0) {
                return at + i;
            }
        }
    }
    for (; end - at >= static_cast<ptrdiff_t>(tempsKey.size()); ++at) {
        if (std::memcmp(at, tempsKey.data(), tempsKey.size()) == 0) return at;
    }
    return nullptr;
}

} // namespace

const char* plainObjectEnd(const char* from, const char* end) {
    Bytes quotes{}; // per byte lane, whether it saw an odd number of '"'
    const char* at = from;
    for (; end - at >= 16; at += 16) {
        const Bytes bytes = load(at);
        // '[', '\\', ']', '{', '|' and '}' differ from each other only in
        // bits 0x20 and 0x03: each stops this scan, and the one after it
        // tells them apart.
        const Bytes folded = (bytes | 0x20) - 0x7B;
        if (any(folded < 3)) break;
        quotes ^= bytes == '"';
    }
    unsigned char odd = 0;
    for (int i = 0; i < 16; ++i)
        odd ^= quotes[i];
    bool inString = (odd & 1) != 0;
    for (; at < end; ++at) {
        switch (*at) {
        case '"':
            inString = !inString;
            break;
        case '\\':
        case '{':
        case '[':
            return nullptr;
        case '}':
            if (!inString) return at;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

std::optional<Span> plainTemps(const char* line, size_t length) {
    const char* end = line + length;
    const char* first = findTempsKey(line, end);
    if (!first) return std::nullopt;
    const char* close = plainObjectEnd(first + tempsKey.size(), end);
    if (!close) return std::nullopt;
    return Span{first, close + 1};
}

} // namespace dailylog
