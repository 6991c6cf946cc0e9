#pragma once

#include "FanCore/Text/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// A moment of the local week, as the rules read it.
struct LocalTime {
    /// 0 for Monday through 6 for Sunday.
    int weekday = 0;
    /// Minutes since local midnight, 0 to 1439.
    int minute = 0;

    /// `t` in the machine's time zone.
    static LocalTime of(Instant t);
};

/// The local time of a rule: from (inclusive) to (exclusive), crossing
/// midnight when `to` comes before `from`, on some days of the week. A
/// window that crosses midnight belongs to the day it starts on: "fri
/// 22:00-07:00" holds on Saturday at 02:00, not on Friday at 02:00.
struct TimeWindow {
    /// Minutes since midnight.
    int from = 0;
    int to = 0;
    /// One bit per day the window may start on, Monday in bit 0; all seven
    /// when the rule names no days.
    uint8_t days = everyDay;
    /// The days as written ("mon-fri"); empty when the rule names none.
    std::string daysText;

    static constexpr uint8_t everyDay = 0x7F;

    bool contains(LocalTime t) const;

    /// "22:00–07:00" (an en dash), then a blank and the days when named.
    std::string text() const;

    /// Minutes since midnight of "HH:MM" (24-hour, two digits each); absent
    /// for any other text.
    static std::optional<int> clock(std::string_view text);
    /// The days of "mon-fri", "sat,sun", "mon,wed,fri" or a wrapping range
    /// like "fri-mon" (lower-case three-letter names, no blanks); absent
    /// for any other text.
    static std::optional<uint8_t> daysOf(std::string_view text);
};
