/*
 * Tables of inputs and expected results pin how times and days are read and when a window holds.
 * Times are given as minutes since midnight and weekdays as 0 to 6 from Monday, the same numbers
 * LocalTime carries, so the window checks need neither a clock nor a zone. Converting a real
 * moment does depend on the zone, so that test sets TZ for itself and puts it back.
 */
#include "FanCore/Rules/TimeWindow.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

constexpr int mon = 0, tue = 1, fri = 4, sat = 5, sun = 6;

int at(int hours, int minutes) {
    return hours * 60 + minutes;
}

// With no days given the mask keeps its default of all seven. A bad list would dereference an
// empty optional, so only valid ones may be passed.
TimeWindow window(int from, int to, const char* days = "") {
    TimeWindow out;
    out.from = from;
    out.to = to;
    out.daysText = days;
    if (*days) out.days = *TimeWindow::daysOf(days);
    return out;
}

} // namespace

TEST(TimeWindow, ReadsClockTimesAndDays) {
    // The length has to be exactly five, so "7:00" and "07:00 " fail; 24:00 is refused, which
    // makes 23:59 the latest time.
    const std::pair<const char*, std::optional<int>> clocks[] = {
        {"00:00", 0},           {"07:00", at(7, 0)},      {"22:30", at(22, 30)},
        {"23:59", at(23, 59)},  {"24:00", std::nullopt},  {"12:60", std::nullopt},
        {"7:00", std::nullopt}, {"07:00 ", std::nullopt}, {"07-00", std::nullopt},
        {"", std::nullopt},     {"0a:00", std::nullopt},  {"+1:00", std::nullopt},
    };
    for (const auto& [text, minutes] : clocks)
        EXPECT_EQ(TimeWindow::clock(text), minutes) << text;

    // Monday is the rightmost bit: fri-mon sets bits 4, 5, 6 and 0, giving 0b1110001.
    const std::pair<const char*, std::optional<uint8_t>> days[] = {
        {"mon-fri", 0b0011111},    {"sat,sun", 0b1100000},     {"mon,wed,fri", 0b0010101},
        {"fri-mon", 0b1110001},    {"sun", 0b1000000},         {"mon-sun", 0b1111111},
        {"tue-tue", 0b0000010},    {"mon-fri,sun", 0b1011111}, {"Mon-Fri", std::nullopt},
        {"mon-", std::nullopt},    {"mon,,fri", std::nullopt}, {"", std::nullopt},
        {"mon fri", std::nullopt}, {"weekdays", std::nullopt}, {"mon-tue-wed", std::nullopt},
    };
    for (const auto& [text, bits] : days)
        EXPECT_EQ(TimeWindow::daysOf(text), bits) << text;
}

TEST(TimeWindow, HoldsFromItsStartUpToItsEndAcrossMidnightOnTheDayItStarts) {
    struct Case {
        TimeWindow window;
        int weekday;
        int minute;
        bool holds;
    };
    const TimeWindow night = window(at(22, 0), at(7, 0));
    // Bits 0 to 4 are set. Monday 02:00 is credited to Sunday, bit 6, and so does not hold, while
    // Tuesday 02:00 is credited to Monday and does.
    const TimeWindow workNights = window(at(22, 0), at(7, 0), "mon-fri");
    const TimeWindow lunch = window(at(12, 0), at(13, 30), "sat,sun");
    const Case cases[] = {
        // The start is in, the end is out.
        {night, tue, at(21, 59), false},
        {night, tue, at(22, 0), true},
        {night, tue, at(23, 59), true},
        {night, tue, at(0, 0), true},
        {night, tue, at(6, 59), true},
        {night, tue, at(7, 0), false},
        {night, tue, at(12, 0), false},
        // A night belongs to the day it starts on: Friday's night runs into
        // Saturday morning, Sunday's into Monday morning is not a work night.
        {workNights, fri, at(23, 0), true},
        {workNights, sat, at(2, 0), true},
        {workNights, sat, at(23, 0), false},
        {workNights, sun, at(23, 0), false},
        {workNights, mon, at(2, 0), false},
        {workNights, mon, at(22, 0), true},
        {workNights, tue, at(2, 0), true},
        // A window within one day.
        {lunch, sat, at(12, 0), true},
        {lunch, sun, at(13, 29), true},
        {lunch, sun, at(13, 30), false},
        {lunch, fri, at(12, 30), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.window.contains({c.weekday, c.minute}), c.holds)
            << c.window.text() << " on day " << c.weekday << " at minute " << c.minute;
    }
}

TEST(TimeWindow, ShortTextUsesAnEnDashAndTheDaysAsWritten) {
    EXPECT_EQ(window(at(22, 0), at(7, 0)).text(), "22:00\u201307:00");
    EXPECT_EQ(window(at(9, 5), at(17, 45), "fri-mon").text(), "09:05\u201317:45 fri-mon");
}

TEST(LocalTime, IsTheWeekdayAndMinuteInTheMachinesZone) {
    const char* saved = std::getenv("TZ");
    // Copied at once, since setenv below may invalidate the pointer; after that `saved` only tells
    // whether TZ was set.
    const std::string before = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2025-03-07 22:59:30 UTC is 23:59:30 on a Friday in Berlin (UTC+1); a
    // minute later it is Saturday 00:00:30 there.
    const auto friday = LocalTime::of(text::fromEpochSeconds(1741388370));
    EXPECT_EQ(friday.weekday, fri);
    // The 30 seconds are dropped, so this is minute 1439, the last of the day.
    EXPECT_EQ(friday.minute, at(23, 59));
    const auto saturday = LocalTime::of(text::fromEpochSeconds(1741388370 + 60));
    EXPECT_EQ(saturday.weekday, sat);
    EXPECT_EQ(saturday.minute, 0);
    if (saved) {
        setenv("TZ", before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Without this, later tests in the same process could go on with Berlin time.
    tzset();
}
