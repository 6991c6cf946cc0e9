#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// The shortest decimal text that reads back as the same double; whole values
/// keep ".0" (30 gives "30.0", 41.25 gives "41.25"). Infinite and NaN values
/// give "inf", "-inf" and "nan".
std::string shortest(double value);

/// `value` rounded to `decimals` places (0 to 3), an exact half away from zero:
/// the value is scaled by 10^decimals, rounded, and scaled back.
double rounded(double value, int decimals);

/// printf-style formatting through snprintf in the C locale, whatever locale
/// the process set, so an exact half rounds to even
/// as the C library does ("%.0f" of 12.5 is "12").
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

/// Reads a whole text as a number with the syntax of strtod in the C locale.
/// Absent when the text is empty, has a leading or trailing blank, or has
/// anything left over after the number ("2s"). "inf" and "nan" are numbers.
std::optional<double> number(std::string_view text);

/// Reads a whole text as a decimal integer: an optional sign ("+" or "-")
/// and at least one digit, nothing else. Absent when the text has any other
/// character (a blank, a point, an exponent) or the value leaves the 64-bit
/// range.
std::optional<int64_t> integer(std::string_view text);

/// Reads a whole text as an unsigned 64-bit decimal integer: an optional "+"
/// and at least one digit, nothing else; absent otherwise (a minus sign
/// included) or above 2^64 - 1.
std::optional<uint64_t> unsignedInteger(std::string_view text);

/// The whole-number part of a double as decimal text, fraction dropped toward
/// zero ("3000.9" gives "3000"); values beyond the 64-bit range or NaN are
/// written with "%.0f" so nothing overflows.
std::string whole(double value);

} // namespace text
