#include "FanCore/History/Window.h"

#include "FanCore/History/HistoryFixture.h"
#include "FanCore/History/HistoryText.h"
#include "tests/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace History {
namespace {

using fixture::record;
using fixture::Second;
using fixture::t0;

// 2025-03-08 00:00:00 UTC, ten hours after t0.
constexpr double midnight = 36000;

// Four minutes around midnight, a damaged line among them, the mode
// changed after midnight and a hot minute with one program in it.
TEST(Window, ReadsAcrossADayBoundaryPastADamagedLine) {
    const fixture::UtcZone utc;
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    const std::vector<AppHeat> busyApp = {{"compiler", 12.5, 180}};
    for (int k = -120; k < 120; ++k) {
        Second s{.at = midnight + k, .mode = k < 30 ? Mode::balanced : Mode::quiet};
        if (k >= 60) {
            s.temp = 90;
            s.apps = busyApp;
        }
        log.append(record(s).encoded(), text::fromEpochSeconds(t0 + s.at));
        if (k == -10) log.append("{\"time\": 17", text::fromEpochSeconds(t0 + s.at));
    }
    EXPECT_EQ(DailyLog::day(text::fromEpochSeconds(t0 + midnight - 1)), "2025-03-07");

    const auto w = Window::read(log, text::fromEpochSeconds(t0 + midnight + 120), 0.25);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->records, 240u);
    EXPECT_EQ(w->timeline.seconds(), 900u);
    EXPECT_EQ(w->timeline.logged(), 240u);
    const std::vector<Event> events = {
        {text::fromEpochSeconds(t0 + midnight - 120), Event::Kind::logResumes,
         "service started, or the Mac woke (log starts)"},
        {text::fromEpochSeconds(t0 + midnight + 30), Event::Kind::mode, "mode balanced → quiet"}};
    EXPECT_EQ(w->events, events);
    EXPECT_EQ(when(*w, events[1].time), "2025-03-08 00:00:30");

    // Fewer than half of ten minutes logged: the earliest stretch that holds
    // all four minutes.
    ASSERT_TRUE(w->hottest);
    EXPECT_EQ(text::epochSeconds(w->hottest->from), t0 + midnight - 480);
    EXPECT_DOUBLE_EQ(w->hottest->meanTemp, (60 * 90 + 180 * 60) / 240.0);
    const std::vector<HeatTest::RankedApp> programs = {{"compiler", 3.13, 45, 100}};
    EXPECT_EQ(w->programs, programs);
}

TEST(Window, NoRecordNoWindow) {
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    EXPECT_EQ(Window::read(log, text::now(), 1), std::nullopt);
    std::ofstream(log.path(text::now())) << "not a record\n";
    EXPECT_EQ(Window::read(log, text::now(), 1), std::nullopt);
}

} // namespace
} // namespace History
