#include "FanCore/Text/Time.h"

#include <cmath>
#include <ctime>

namespace text {

Instant now() { return std::chrono::time_point_cast<Instant::duration>(std::chrono::system_clock::now()); }

double epochSeconds(Instant t) { return t.time_since_epoch().count(); }

Instant fromEpochSeconds(double seconds) { return Instant(Instant::duration(seconds)); }

namespace {

std::string formatted(Instant t, const char* pattern, bool utc) {
    const double seconds = std::floor(epochSeconds(t));
    const auto whole = static_cast<std::time_t>(std::isfinite(seconds) ? seconds : 0);
    std::tm parts{};
    if (utc) {
        gmtime_r(&whole, &parts);
    } else {
        localtime_r(&whole, &parts);
    }
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, pattern, &parts);
    return std::string(buffer, length);
}

} // namespace

std::string localDateTime(Instant t) { return formatted(t, "%Y-%m-%d %H:%M:%S", false); }

std::string localDay(Instant t) { return formatted(t, "%Y-%m-%d", false); }

std::string localTime(Instant t) { return formatted(t, "%H:%M:%S", false); }

std::string isoUTC(Instant t) { return formatted(t, "%Y-%m-%dT%H:%M:%SZ", true); }

} // namespace text
