#pragma once

// The keys of a status record and of its fans and apps, matched on their raw
// text as it stands in a line. Shared by the plain scan and the simdjson
// reading; relies on the caller leaving readable bytes after the key (the
// padding after every line), as a match reads one byte past the word.

#include <cstddef>
#include <cstring>

namespace dailylog {

// Whether the raw key text (as it stands in the line, up to its closing
// quote) is `word`. Reads at most one byte past the word, which the padding
// after any line allows.
template <size_t N> inline bool rawIs(const char* raw, const char (&word)[N]) {
    return std::memcmp(raw, word, N - 1) == 0 && raw[N - 1] == '"';
}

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
    safety,
    target,
    temp,
    temps,
    time,
    unknown
};

inline TopKey topKey(const char* k) {
    switch (k[0]) {
    case 'a':
        if (rawIs(k, "apps")) return TopKey::apps;
        break;
    case 'b':
        if (rawIs(k, "busy")) return TopKey::busy;
        break;
    case 'c':
        if (rawIs(k, "cpuTemp")) return TopKey::cpuTemp;
        break;
    case 'e':
        if (rawIs(k, "error")) return TopKey::error;
        break;
    case 'f':
        if (rawIs(k, "fans")) return TopKey::fans;
        break;
    case 'g':
        if (rawIs(k, "gpu")) return TopKey::gpu;
        if (rawIs(k, "gpuTemp")) return TopKey::gpuTemp;
        break;
    case 'l':
        if (rawIs(k, "label")) return TopKey::label;
        break;
    case 'm':
        if (rawIs(k, "mode")) return TopKey::mode;
        if (rawIs(k, "model")) return TopKey::model;
        break;
    case 'n':
        if (rawIs(k, "note")) return TopKey::note;
        break;
    case 'p':
        if (rawIs(k, "plugged")) return TopKey::plugged;
        if (rawIs(k, "pressure")) return TopKey::pressure;
        break;
    case 'r':
        if (rawIs(k, "readOnly")) return TopKey::readOnly;
        break;
    case 's':
        if (rawIs(k, "safety")) return TopKey::safety;
        break;
    case 't':
        if (rawIs(k, "target")) return TopKey::target;
        if (rawIs(k, "temp")) return TopKey::temp;
        if (rawIs(k, "temps")) return TopKey::temps;
        if (rawIs(k, "time")) return TopKey::time;
        break;
    default:
        break;
    }
    return TopKey::unknown;
}

enum class FanKey { rpm, min, max, target, unknown };

inline FanKey fanKey(const char* k) {
    if (rawIs(k, "rpm")) return FanKey::rpm;
    if (rawIs(k, "min")) return FanKey::min;
    if (rawIs(k, "max")) return FanKey::max;
    if (rawIs(k, "target")) return FanKey::target;
    return FanKey::unknown;
}

enum class AppKey { name, watts, cpu, unknown };

inline AppKey appKey(const char* k) {
    if (rawIs(k, "name")) return AppKey::name;
    if (rawIs(k, "watts")) return AppKey::watts;
    if (rawIs(k, "cpu")) return AppKey::cpu;
    return AppKey::unknown;
}

} // namespace dailylog
