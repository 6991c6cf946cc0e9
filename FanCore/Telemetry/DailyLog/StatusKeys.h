#pragma once

// The keys of a status record and of its fans and apps, matched on their raw
// text as it stands in a line. Shared by the plain scan and the simdjson
// reading; relies on the caller leaving readable bytes after the key (the
// padding after every line), as a match reads one byte past the word.

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

namespace dailylog {

enum class TopKey {
    apps,
    busy,
    cpuTemp,
    error,
    fans,
    gpu,
    gpuTemp,
    label,
    mode,
    model,
    note,
    plugged,
    pressure,
    readOnly,
    rule,
    safety,
    target,
    temp,
    temps,
    time,
    unknown
};

// The words of the keys, in the order of their enumeration.
inline constexpr std::string_view topKeyWords[] = {
    "apps",  "busy",   "cpuTemp", "error", "fans",    "gpu",      "gpuTemp",
    "label", "mode",   "model",   "note",  "plugged", "pressure", "readOnly",
    "rule",  "safety", "target",  "temp",  "temps",   "time"};
static_assert(std::size(topKeyWords) == static_cast<size_t>(TopKey::unknown));

enum class FanKey { rpm, min, max, target, unknown };
inline constexpr std::string_view fanKeyWords[] = {"rpm", "min", "max", "target"};
static_assert(std::size(fanKeyWords) == static_cast<size_t>(FanKey::unknown));

enum class AppKey { name, watts, cpu, unknown };
inline constexpr std::string_view appKeyWords[] = {"name", "watts", "cpu"};
static_assert(std::size(appKeyWords) == static_cast<size_t>(AppKey::unknown));

constexpr std::string_view word(TopKey key) {
    return topKeyWords[static_cast<size_t>(key)];
}
constexpr std::string_view word(FanKey key) {
    return fanKeyWords[static_cast<size_t>(key)];
}
constexpr std::string_view word(AppKey key) {
    return appKeyWords[static_cast<size_t>(key)];
}

// Whether the raw key text (as it stands in the line, up to its closing
// quote) is the word of `key`. Reads at most one byte past the word, which
// the padding after any line allows. The word's length is a constant, so the
// comparison is a few instructions, not a call.
template <auto key> bool rawIs(const char* raw) {
    constexpr std::string_view text = word(key);
    return std::memcmp(raw, text.data(), text.size()) == 0 && raw[text.size()] == '"';
}

// `key` when the raw text is its word, otherwise unknown.
template <auto key> decltype(key) matching(const char* raw) {
    return rawIs<key>(raw) ? key : decltype(key)::unknown;
}

inline TopKey topKey(const char* k) {
    switch (k[0]) {
    case 'a':
        return matching<TopKey::apps>(k);
    case 'b':
        return matching<TopKey::busy>(k);
    case 'c':
        return matching<TopKey::cpuTemp>(k);
    case 'e':
        return matching<TopKey::error>(k);
    case 'f':
        return matching<TopKey::fans>(k);
    case 'g':
        if (rawIs<TopKey::gpu>(k)) return TopKey::gpu;
        return matching<TopKey::gpuTemp>(k);
    case 'l':
        return matching<TopKey::label>(k);
    case 'm':
        if (rawIs<TopKey::mode>(k)) return TopKey::mode;
        return matching<TopKey::model>(k);
    case 'n':
        return matching<TopKey::note>(k);
    case 'p':
        if (rawIs<TopKey::plugged>(k)) return TopKey::plugged;
        return matching<TopKey::pressure>(k);
    case 'r':
        if (rawIs<TopKey::readOnly>(k)) return TopKey::readOnly;
        return matching<TopKey::rule>(k);
    case 's':
        return matching<TopKey::safety>(k);
    case 't':
        if (rawIs<TopKey::target>(k)) return TopKey::target;
        if (rawIs<TopKey::temp>(k)) return TopKey::temp;
        if (rawIs<TopKey::temps>(k)) return TopKey::temps;
        return matching<TopKey::time>(k);
    default:
        return TopKey::unknown;
    }
}

inline FanKey fanKey(const char* k) {
    if (rawIs<FanKey::rpm>(k)) return FanKey::rpm;
    if (rawIs<FanKey::min>(k)) return FanKey::min;
    if (rawIs<FanKey::max>(k)) return FanKey::max;
    return matching<FanKey::target>(k);
}

inline AppKey appKey(const char* k) {
    if (rawIs<AppKey::name>(k)) return AppKey::name;
    if (rawIs<AppKey::watts>(k)) return AppKey::watts;
    return matching<AppKey::cpu>(k);
}

} // namespace dailylog
