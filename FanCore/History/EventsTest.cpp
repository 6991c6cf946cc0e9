/*
 * Feeds short made-up logs to EventReader and compares the complete list of events, so a surplus
 * event fails a test just as a missing one does. Most of the work is a table: each case gives
 * seconds of a log, which become status records, and the events expected from them. Times in the
 * table are offsets from t0. Separate tests cover a log that begins late in its window and the
 * wording of time spans.
 */
#include "FanCore/History/Events.h"

#include "FanCore/History/HistoryFixture.h"

#include <gtest/gtest.h>
#include <ostream>

namespace History {

// Readable failures: the time and the text.
void PrintTo(const Event& e, std::ostream* out) {
    *out << text::epochSeconds(e.time) << " " << int(e.kind) << " " << e.text;
}

namespace {

using fixture::Second;
using fixture::t0;
using Kind = Event::Kind;

// An event expected at t0 + at.
struct Expected {
    // Seconds after t0, negative where the clock was set back to before it.
    double at;
    Kind kind;
    std::string text;
};

struct Case {
    // Shown with a failure, to tell which row of the table it belongs to.
    std::string name;
    std::vector<Second> seconds;
    std::vector<Expected> events;
    // The window's end, after t0; the last second's time when 0.
    double end = 0;
};

// Shorter than the reader's cap for error texts, so the event repeats it in full.
const std::string refused = "Mac refused fan control (SMC write failed); handed back to macOS, "
                            "retrying in 30s";
// Repeats the reader's own wording, which is private to its source file; a change there has to be
// made here too.
const std::string stopped = "service stopped, or the Mac went off or to sleep (log stops)";

// The numbers follow from the gaps between lines. From 1 to 754 is 753 s, told as 12 min; from 1
// to -3599 is an hour back; and an end at 12 lies 11 s after the last line, over the limit of 10,
// while a gap of exactly 10 is no silence. In the back-off case the error text changes from 30s to
// 29s without a second event, because only the start and end of a back-off count. Its end does not
// hide the takeover, whereas its start hides the hand-back.
std::vector<Case> cases() {
    return {
        {"a steady log has none", {{0}, {1}, {2}}, {}},
        {"mode change",
         {{0}, {1}, {.at = 2, .mode = Mode::quiet}, {.at = 3, .mode = Mode::quiet}},
         {{2, Kind::mode, "mode balanced → quiet"}}},
        {"mode auto hands the fans back, and a mode that steers takes them",
         {{0},
          {.at = 1, .mode = Mode::automatic, .target = std::nullopt},
          {.at = 2, .mode = Mode::automatic, .target = std::nullopt},
          {.at = 3, .mode = Mode::max, .target = 10}},
         {{1, Kind::mode, "mode balanced → auto"},
          {1, Kind::handedBack, "fans handed back to macOS (mode auto)"},
          {3, Kind::mode, "mode auto → max"},
          {3, Kind::takenOver, "fans taken over at 10 %"}}},
        {"a hand-back the log gives no reason for",
         {{0}, {.at = 1, .target = std::nullopt}},
         {{1, Kind::handedBack, "fans handed back to macOS"}}},
        {"rule in force and ended, its text made printable, before the mode it brings",
         {{0},
          {.at = 1, .mode = Mode::quiet, .rule = "on battery"},
          {.at = 2, .rule = "evening\n"},
          {.at = 3}},
         {{1, Kind::rule, "rule in force: on battery"},
          {1, Kind::mode, "mode balanced → quiet"},
          {2, Kind::rule, "rule in force: evening\\n"},
          {2, Kind::mode, "mode quiet → balanced"},
          {3, Kind::rule, "rule ended: evening\\n; the user's own settings again"}}},
        {"safety latch on and off, in auto: the latch alone tells the fans' change",
         {{.at = 0, .mode = Mode::automatic, .target = std::nullopt},
          {.at = 1, .mode = Mode::automatic, .target = 100, .safety = true, .temp = 95.5},
          {.at = 2, .mode = Mode::automatic, .target = 100, .safety = true, .temp = 90},
          {.at = 3, .mode = Mode::automatic, .target = std::nullopt, .temp = 87.9}},
         {{1, Kind::safetyOn, "safety latch on: fans at full speed (chip 95.5 °C)"},
          {3, Kind::safetyOff, "safety latch off (chip 87.9 °C)"}}},
        {"back-off and its end",
         {{0},
          {.at = 1, .target = std::nullopt, .error = refused},
          {.at = 2,
           .target = std::nullopt,
           .error = "Mac refused fan control; handed back to macOS, retrying in 29s"},
          {.at = 3, .target = 45}},
         {{1, Kind::backoff, "back-off: " + refused},
          {3, Kind::backoffOver, "back-off over"},
          {3, Kind::takenOver, "fans taken over at 45 %"}}},
        {"sleep and wake with the notice, across the silence of the sleep",
         {{0},
          {.at = 1, .target = std::nullopt, .error = "asleep"},
          {.at = 3601, .target = std::nullopt, .error = "asleep"},
          {.at = 3602},
          {.at = 3603}},
         {{1, Kind::sleep, "sleep: fans handed back to macOS"},
          {3602, Kind::wake, "wake after 1 h 00 min asleep"}}},
        {"a silence without the sleep notice: stop and start",
         {{0}, {1}, {.at = 754}, {755}},
         {{1, Kind::logStops, stopped},
          {754, Kind::logResumes, "service started, or the Mac woke (log resumes after 12 min)"}}},
        {"silences up to 10 s are passes that came late", {{0}, {.at = 10}, {.at = 20}}, {}},
        {"the log stops before the window's end", {{0}, {1}}, {{1, Kind::logStops, stopped}}, 12},
        {"asleep at the window's end: no stop",
         {{0}, {.at = 1, .target = std::nullopt, .error = "asleep"}},
         {{1, Kind::sleep, "sleep: fans handed back to macOS"}},
         600},
        {"a clock set back between two lines",
         {{0}, {1}, {.at = -3599}, {.at = -3598}},
         {{-3599, Kind::clockBack, "clock set back 1 h 00 min (the times before this overlap)"}}},
    };
}

TEST(Events, ReadFromConsecutiveRecords) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The window starts with the log, so no start event comes first.
        EventReader reader(text::fromEpochSeconds(t0 + c.seconds.front().at));
        // The order matters, since the reader compares each record with the one before it.
        for (const Second& s : c.seconds)
            reader.add(fixture::record(s));
        // Ending at the last line leaves no silence after it, so only the cases that set an end
        // can test the closing stop.
        const double end = c.end != 0 ? c.end : c.seconds.back().at;
        std::vector<Event> expected;
        // The offsets become absolute times here, in the same way as the window's start and end.
        for (const Expected& e : c.events)
            expected.push_back({text::fromEpochSeconds(t0 + e.at), e.kind, e.text});
        // finish adds the closing stop to a copy of the events, so it has to be given the window's
        // end to judge the last silence.
        EXPECT_EQ(reader.finish(text::fromEpochSeconds(t0 + end)), expected);
    }
}

// The start event depends on the first record alone: it comes 3600 s after the window's start,
// more than the 10 s allowed.
TEST(Events, ALogThatBeginsLateInTheWindowStartsWithTheService) {
    EventReader reader(text::fromEpochSeconds(t0 - 3600));
    reader.add(fixture::record({0}));
    // A second line one second later must not bring another start event.
    reader.add(fixture::record({1}));
    const std::vector<Event> expected = {{text::fromEpochSeconds(t0), Kind::logResumes,
                                          "service started, or the Mac woke (log starts)"}};
    // The window ends with the last line, so no stop follows.
    EXPECT_EQ(reader.finish(text::fromEpochSeconds(t0 + 1)), expected);
}

// The values sit on both sides of each change of unit, and the rest is dropped, not rounded: 3599
// s is 59 min. 7500 s is 2 h and 300 s, so the minutes are padded to 05. Once days are shown, the
// last 59 s vanish, and a negative span counts as 0.
TEST(Events, Durations) {
    const std::pair<double, std::string> cases[] = {
        {0, "0 s"},           {59.9, "59 s"},
        {60, "1 min"},        {3599, "59 min"},
        {3600, "1 h 00 min"}, {7500, "2 h 05 min"},
        {86400, "1 d 00 h"},  {3 * 86400 + 4 * 3600 + 59, "3 d 04 h"},
        {-5, "0 s"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(duration(seconds), text) << seconds;
}

} // namespace
} // namespace History
