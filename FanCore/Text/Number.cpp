#include "FanCore/Text/Number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace text {

namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Formats in the C locale whatever locale the process chose: a GUI toolkit
// sets the user's, whose decimal comma would change every number written.
int formatInC(char* buffer, size_t size, const char* pattern, va_list args) {
    const locale_t previous = uselocale(cLocale());
    const int length = std::vsnprintf(buffer, size, pattern, args);
    uselocale(previous);
    return length;
}

int printInC(char* buffer, size_t size, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    const int length = formatInC(buffer, size, pattern, args);
    va_end(args);
    return length;
}

// A decimal in scientific form: digits d0 d1 d2 ... meaning d0.d1d2... x 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// printf's %.*e of `value` with `decimals` digits after the point.
Decimal scientific(double value, int decimals) {
    char text[40];
    printInC(text, sizeof text, "%.*e", decimals, value);
    Decimal out;
    const char* at = text;
    out.negative = *at == '-';
    if (out.negative) ++at;
    for (; *at != 'e'; ++at)
        if (*at != '.') out.digits += *at;
    out.exponent = std::atoi(at + 1);
    return out;
}

// The form to_chars writes: [-]d[.ddd]e(+|-)xx, at least two exponent digits.
std::string scientificText(const Decimal& d) {
    std::string out = d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    return out + format("e%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
}

bool readsBack(const Decimal& d, double value) {
    const std::string text = (d.negative ? "-" : "") + scientificText(d);
    return strtod_l(text.c_str(), nullptr, cLocale()) == value;
}

// The next decimal up with as many digits: 7.12e-307 gives 7.13e-307.
Decimal nextUp(Decimal d) {
    size_t i = d.digits.size();
    while (i > 0 && d.digits[i - 1] == '9')
        d.digits[--i] = '0';
    if (i > 0) {
        ++d.digits[i - 1];
    } else {
        d.digits.insert(0, "1");
        d.digits.pop_back();
        ++d.exponent;
    }
    return d;
}

} // namespace

// The same text as std::to_chars(double) without a format: the fewest
// significant digits that read back exactly, the closest such, written in
// plain or exponent form, whichever is shorter (plain on a tie). Written out
// because the Mac's C++ library has the floating-point to_chars only from
// macOS 13.3.
std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    Decimal d;
    for (int decimals = 0; decimals <= 16; ++decimals) {
        d = scientific(value, decimals);
        if (readsBack(d, value)) break;
        // Just above a power of two the doubles lie twice as far apart as
        // below it, so the nearest decimal may miss and the next one up hit.
        if (const Decimal up = nextUp(d); readsBack(up, value)) {
            d = up;
            break;
        }
    }
    const int count = static_cast<int>(d.digits.size());
    std::string plain;
    if (d.exponent < 0) {
        plain = "0." + std::string(static_cast<size_t>(-d.exponent - 1), '0') + d.digits;
    } else if (d.exponent + 1 >= count) {
        // A whole number: of the plain texts of this length that read back,
        // the exact one is the closest, and the one to_chars writes.
        plain = format("%.0f", std::fabs(value));
    } else {
        plain = d.digits.substr(0, static_cast<size_t>(d.exponent + 1)) + "." +
                d.digits.substr(static_cast<size_t>(d.exponent + 1));
    }
    const std::string exponentForm = scientificText(d);
    std::string out =
        (d.negative ? "-" : "") + (plain.size() <= exponentForm.size() ? plain : exponentForm);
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
    const int length = formatInC(small.data(), small.size(), pattern, args);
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
        formatInC(out.data(), out.size() + 1, pattern, again);
    }
    va_end(again);
    return out;
}

namespace {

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
