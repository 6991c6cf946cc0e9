#include "FanCore/Text/Number.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace text {

std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string out(buffer.data(), end);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

double rounded(double value, int decimals) {
    static constexpr double scales[] = {1, 10, 100, 1000};
    const double scale = scales[decimals < 0 ? 0 : (decimals > 3 ? 3 : decimals)];
    return std::round(value * scale) / scale;
}

std::string format(const char* pattern, ...) {
    std::array<char, 256> small{};
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small.data(), small.size(), pattern, args);
    va_end(args);
    std::string out;
    if (length < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(length) < small.size()) {
        out.assign(small.data(), static_cast<size_t>(length));
    } else {
        out.resize(static_cast<size_t>(length));
        std::vsnprintf(out.data(), out.size() + 1, pattern, again);
    }
    va_end(again);
    return out;
}

namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<double> number(std::string_view text) {
    if (text.empty() || isBlank(text.front()) || isBlank(text.back())) return std::nullopt;
    // strtod needs a terminated string; an embedded NUL would end it early and
    // leave characters over, which the length check below rejects.
    std::array<char, 128> small{};
    std::string large;
    const char* start;
    if (text.size() < small.size()) {
        text.copy(small.data(), text.size());
        start = small.data();
    } else {
        large.assign(text);
        start = large.c_str();
    }
    char* end = nullptr;
    const double value = strtod_l(start, &end, cLocale());
    if (end != start + text.size()) return std::nullopt;
    return value;
}

namespace {

// One or more decimal digits and nothing else; absent above 2^64 - 1. Unsigned
// from_chars takes no sign, so a sign left in `text` fails here.
std::optional<uint64_t> digits(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<int64_t> integer(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
    const auto magnitude = digits(text);
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!magnitude || *magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    // Modular negation: the magnitude 2^63 becomes the least int64.
    return static_cast<int64_t>(negative ? 0 - *magnitude : *magnitude);
}

std::optional<uint64_t> unsignedInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return digits(text);
}

std::string whole(double value) {
    if (std::isfinite(value) && std::fabs(value) < 9.2e18) {
        return std::to_string(static_cast<long long>(value));
    }
    return format("%.0f", std::trunc(value));
}

} // namespace text
