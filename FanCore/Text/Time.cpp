/*
 * Converts between Instant, plain seconds since 1970 and fixed text forms. The four writers share
 * one helper that drops the fraction and formats in local time or UTC. Reading back exists only
 * for the UTC form and uses calendar arithmetic, with no time zone or locale involved, so a
 * written and reread time comes back floored to its second.
 */
#include "FanCore/Text/Time.h"

#include <cmath>
#include <ctime>

namespace text {

Instant now() { return std::chrono::time_point_cast<Instant::duration>(std::chrono::system_clock::now()); }

double epochSeconds(Instant t) { return t.time_since_epoch().count(); }

Instant fromEpochSeconds(double seconds) { return Instant(Instant::duration(seconds)); }

namespace {

std::string formatted(Instant t, const char* pattern, bool utc) {
    // Floor and not truncation, so times before 1970 also go down to their second: -0.5 becomes
    // -1, which is 23:59:59 and not 00:00:00.
    const double seconds = std::floor(epochSeconds(t));
    // Casting an infinity or NaN to an integer is undefined, so these are written as the start of
    // 1970.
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

std::optional<Instant> fromIsoUTC(std::string_view text) {
    // Positions of the separators in "2025-03-07T14:05:09Z"; every other
    // character is a digit.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    // Equal lengths make the indexing below valid, and the shape check then leaves only digits for
    // field to read.
    if (text.size() != shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    const auto field = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day date{year(field(0, 4)), month(unsigned(field(5, 2))),
                              day(unsigned(field(8, 2)))};
    const int hh = field(11, 2), mm = field(14, 2), ss = field(17, 2);
    // ok() refuses days such as 2025-02-30 and months 0 or 13. A leap second written as ":60" is
    // refused too.
    if (!date.ok() || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    const auto whole = sys_days(date) + hours(hh) + minutes(mm) + seconds(ss);
    return Instant(duration_cast<Instant::duration>(whole.time_since_epoch()));
}

} // namespace text
