#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// A point in time as seconds since 1970 in a double, the form the status
/// records store; converting to and from JSON is exact.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

namespace text {

/// The current time.
Instant now();

/// Seconds since 1970 as stored in records, and back.
double epochSeconds(Instant t);
Instant fromEpochSeconds(double seconds);

/// "yyyy-MM-dd HH:mm:ss" in the local time zone.
std::string localDateTime(Instant t);

/// "yyyy-MM-dd" in the local time zone.
std::string localDay(Instant t);

/// "HH:mm:ss" in the local time zone.
std::string localTime(Instant t);

/// ISO 8601 in UTC with whole seconds: "2025-03-07T14:05:09Z".
std::string isoUTC(Instant t);

/// The point that `isoUTC` writes as `text`: exactly "yyyy-MM-ddTHH:mm:ssZ"
/// with a four-digit year, a real calendar day and a time up to 23:59:59.
/// Absent for any other text.
std::optional<Instant> fromIsoUTC(std::string_view text);

} // namespace text
