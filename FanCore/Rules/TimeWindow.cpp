/*
 * Turns moments, "HH:MM" texts and day lists into small numbers and decides whether a local time
 * falls in a window. Weekdays count from Monday as 0, and the same number is the day's place in
 * the name table and its bit in the mask, so the three must change together. The parsers give no
 * value for text they do not accept.
 */
#include "FanCore/Rules/TimeWindow.h"

#include <array>
#include <cmath>
#include <ctime>

namespace {

constexpr std::array<std::string_view, 7> dayNames = {"mon", "tue", "wed", "thu",
                                                      "fri", "sat", "sun"};

std::optional<int> dayOf(std::string_view name) {
    for (size_t i = 0; i < dayNames.size(); ++i) {
        if (dayNames[i] == name) return int(i);
    }
    return std::nullopt;
}

// For minutes 0 to 1439: 1350 gives the digits 2, 2, 3, 0 and so "22:30". The array has no
// terminating zero, hence the explicit size.
std::string clockText(int minutes) {
    const char text[] = {char('0' + minutes / 600), char('0' + minutes / 60 % 10), ':',
                         char('0' + minutes % 60 / 10), char('0' + minutes % 10)};
    return std::string(text, sizeof text);
}

} // namespace

LocalTime LocalTime::of(Instant t) {
    const double seconds = std::floor(text::epochSeconds(t));
    // Converting an infinite or NaN value to an integer is undefined, so those become the epoch.
    const auto whole = static_cast<std::time_t>(std::isfinite(seconds) ? seconds : 0);
    std::tm parts{};
    localtime_r(&whole, &parts);
    // tm_wday counts from Sunday.
    return {(parts.tm_wday + 6) % 7, parts.tm_hour * 60 + parts.tm_min};
}

// For 22:00 to 07:00, Saturday 02:00 is minute 120, below 420, so the start day becomes (5 + 6) %
// 7 = 4, Friday, and bit 4 decides.
bool TimeWindow::contains(LocalTime t) const {
    int startDay = t.weekday;
    if (from < to) {
        if (t.minute < from || t.minute >= to) return false;
    } else if (t.minute < to) {
        // The part after midnight of a window that began the day before.
        startDay = (t.weekday + 6) % 7;
    } else if (t.minute < from) {
        return false;
    }
    return (days >> startDay) & 1;
}

std::string TimeWindow::text() const {
    std::string out = clockText(from) + "\u2013" + clockText(to);
    if (!daysText.empty()) out += " " + daysText;
    return out;
}

std::optional<int> TimeWindow::clock(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (size_t i : {0, 1, 3, 4}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    return hours * 60 + minutes;
}

std::optional<uint8_t> TimeWindow::daysOf(std::string_view text) {
    uint8_t bits = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const size_t dash = item.find('-');
        const auto first = dayOf(item.substr(0, dash));
        // A second dash stays in the last name, so "mon-tue-wed" looks up "tue-wed" and fails.
        const auto last = dash == std::string_view::npos ? first : dayOf(item.substr(dash + 1));
        if (!first || !last) return std::nullopt;
        // A range runs forward through the week and may wrap: fri-mon.
        for (int day = *first;; day = (day + 1) % 7) {
            // Set before the end test, so "tue-tue" marks one day; fri-mon visits 4, 5, 6 and 0.
            bits = uint8_t(bits | (1u << day));
            if (day == *last) break;
        }
        if (comma == std::string_view::npos) return bits;
        start = comma + 1;
    }
}
