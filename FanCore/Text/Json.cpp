/*
 * Wraps nlohmann's JSON so that bad input gives an absent value instead of an exception, and
 * checks or repairs UTF-8. The typed member readers all go through member(), which answers a null
 * for whatever is missing, and then test the type. Both UTF-8 functions advance by what
 * utf8Sequence() reports, so they agree on what is well formed.
 */
#include "FanCore/Text/Json.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace text {

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parseJson(std::string_view data) {
    // nlohmann's reader takes a NUL byte as the end of the text and ignores
    // what follows; JSON never holds one, so such data is not one JSON text.
    if (data.find('\0') != std::string_view::npos) return std::nullopt;
    // With exceptions turned off by the last argument, a syntax error comes back as a discarded
    // value.
    auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool nestsWithin(const nlohmann::json& value, size_t levels) {
    // Each entry: a container and the depth it sits at.
    std::vector<std::pair<const nlohmann::json*, size_t>> pending = {{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        // Depth counts the containers around this one, so it adds a level of its own. With
        // `levels` 2, [1,{"a":[2]}] fails at the inner array: depth 2, and 2 + 1 > 2.
        if (depth + 1 > levels) return false;
        for (const auto& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

std::optional<double> finiteNumber(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<int> wholeNumber(const nlohmann::json& value) {
    const auto d = finiteNumber(value);
    // The range is checked before the cast, which is undefined for a value int cannot hold: 3e9 is
    // whole but above INT_MAX.
    if (!d || *d != std::floor(*d) || *d < INT_MIN || *d > INT_MAX) return std::nullopt;
    return static_cast<int>(*d);
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // Static, so the reference returned for a missing key stays valid; a found member's reference
    // lasts only as long as `object` keeps it.
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::optional<double> numberMember(const nlohmann::json& object, const char* key) {
    return finiteNumber(member(object, key));
}

std::optional<int> wholeMember(const nlohmann::json& object, const char* key) {
    return wholeNumber(member(object, key));
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    // Also covers a missing key, since member() answers null for it.
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> booleanMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

UTF8Sequence utf8Sequence(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone rules out the remaining bad forms: after E0 and F0 a low one is
        // overlong, after ED a high one makes a surrogate, and after F4 a high one passes
        // U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // Counts the first byte even when it starts no sequence, so a caller that skips `valid` bytes
    // moves on.
    size_t valid = 1;
    while (valid < length && valid < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[valid]);
        const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
        if (next < lo || next > hi) break;
        ++valid;
    }
    return {length, valid};
}

bool isValidUTF8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto [length, valid] = utf8Sequence(bytes.substr(i));
        if (valid != length) return false;
        i += length;
    }
    return true;
}

std::string validUTF8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // Take the longest valid prefix; a broken sequence becomes one U+FFFD.
        const auto [length, valid] = utf8Sequence(bytes.substr(i));
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;
        }
        // Skips only the bytes that fitted: E2 82 at the end is one step and one U+FFFD, while ED
        // A0 80 breaks after each byte and gives three.
        i += valid;
    }
    return out;
}

} // namespace text
