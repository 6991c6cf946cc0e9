/*
 * Checks the text output against a small log written to a temporary folder and read back through
 * Window::read. The HistoryText fixture holds one half-hour window with a gap, a hot stretch and a
 * change of mode, and its tests render that window plain, styled and narrow. The free tests cover
 * the scaling of blocks, the wording of hours and the heading of a short window.
 */
#include "FanCore/History/HistoryText.h"

#include "FanCore/History/HistoryFixture.h"
#include "tests/TempFolder.h"

#include <gtest/gtest.h>

namespace History {
namespace {

using fixture::record;
using fixture::Second;
using fixture::t0;

TEST(Sparkline, BlocksFromLowToHighAndBlanksForGaps) {
    // On seven steps 14 gives 0.98 and 15 gives 1.05, so both round to the second block; 86 and 87
    // both round to the seventh. 120 and -3 lie outside the scale and end at the highest and
    // lowest block.
    const std::vector<std::optional<double>> values = {0,  14,  15,  50, 86,
                                                       87, 100, 120, -3, std::nullopt};
    EXPECT_EQ(sparkline(values, 0, 100), "▁▂▂▅▇▇██▁ ");
    EXPECT_EQ(sparkline({70, std::nullopt, 70}, 70, 70), "▁ ▁");
    EXPECT_EQ(sparkline({}, 0, 1), "");
}

// Half an hour from t0 (14:00 UTC): five minutes at 50 °C, five without
// log, five at 85 °C with two programs, then 64 °C and the mode quiet.
class HistoryText : public ::testing::Test {
  protected:
    void SetUp() override {
        const DailyLog log(folder.path(), 7);
        const std::vector<AppHeat> apps = {{"Safari", 2.5, 30}, {"<b>x</b>|y", 1, 5}};
        for (int k = 0; k < 1800; ++k) {
            // The last record before the gap is at 14:04:59 and the next at 14:10:00, the two
            // times the events must show.
            if (k >= 300 && k < 600) continue;
            Second s{.at = double(k), .mode = k < 900 ? Mode::balanced : Mode::quiet};
            s.temp = k < 300 ? 50 : k < 900 ? 85 : 64;
            // Only the hot seconds carry programs, so the ranking has to come from the stretch
            // itself. The second name holds markup and a pipe to test escaping in the table.
            if (k >= 600 && k < 900) s.apps = apps;
            log.append(record(s).encoded(), text::fromEpochSeconds(t0 + k));
        }
        window = Window::read(log, text::fromEpochSeconds(t0 + 1800), 0.5);
        // A failure here keeps the test body from running, so the tests may dereference the window
        // unchecked.
        ASSERT_TRUE(window);
    }

    // Declared first, so it outlives the other members; times are formatted in local time again
    // when a test renders the window.
    const fixture::UtcZone utc;
    testing_support::TempFolder folder;
    std::optional<Window> window;
};

// Sixty columns of 30 s each: ten at 50 °C, ten blank, ten at 85 °C and thirty at 64 °C, where (64
// - 50) / 35 * 7 = 2.8 rounds to the fourth block. The mean is (300 * 50 + 300 * 85 + 900 * 64) /
// 1500 = 65.4. The hottest stretch starts inside the gap because its 300 readings are just half of
// 600 s, which is enough. Fans at 0 % and 50 % give 25 %.
const std::string expected =
    "History, last 0.5 h: 1500 s logged from 14:00:00 to 14:30:00\n"
    "\n"
    "chip °C  ▁▁▁▁▁▁▁▁▁▁          ██████████▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄  min 50.0  mean 65.4  "
    "max 85.0\n"
    "fans %   ▃▃▃▃▃▃▃▃▃▃          ▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃▃  min 25  mean 25  "
    "max 25\n"
    "CPU %    ▂▂▂▂▂▂▂▂▂▂          ▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂▂  min 10  mean 10  "
    "max 10\n"
    "GPU %                                                                  no readings\n"
    "         14:00:00                                            14:30:00\n"
    "\n"
    "Events:\n"
    "14:04:59  service stopped, or the Mac went off or to sleep (log stops)\n"
    "14:10:00  service started, or the Mac woke (log resumes after 5 min)\n"
    "14:15:00  mode balanced → quiet\n"
    "\n"
    "Programs drawing the most power in the hottest ten minutes, 14:05:00 to 14:15:00 (mean "
    "85.0 °C):\n"
    "| rank | app | mean W | mean CPU % | share of app energy % |\n"
    "|---|---|---|---|---|\n"
    "| 1 | Safari | 2.50 | 30.0 | 71.4 |\n"
    "| 2 | &lt;b&gt;x&lt;/b&gt;\\|y | 1.00 | 5.0 | 28.6 |\n";

TEST_F(HistoryText, PlainTextExactly) {
    EXPECT_EQ(historyText(*window), expected);
}

TEST_F(HistoryText, ATerminalGetsBoldHeadingsAndDimTimesAndTheSameWords) {
    const std::string styled = historyText(*window, {.terminal = true});
    EXPECT_EQ(styled.rfind("\x1b[1mHistory, last 0.5 h: ", 0), 0u);
    EXPECT_NE(styled.find("\x1b[2m14:15:00\x1b[0m  mode balanced → quiet\n"), std::string::npos);
    std::string plain;
    for (size_t i = 0; i < styled.size(); ++i) {
        if (styled[i] == '\x1b') {
            // Jumps to the letter that ends the code; the loop's step then passes it.
            i = styled.find('m', i);
            continue;
        }
        plain += styled[i];
    }
    EXPECT_EQ(plain, expected);
}

TEST_F(HistoryText, SparklinesAsWideAsAsked) {
    const std::string text = historyText(*window, {.width = 6});
    // Six buckets of 300 s: cold, gap, hot and three at 64 °C. The two times need more than six
    // columns, so one blank is left between them.
    EXPECT_NE(text.find("\nchip °C  ▁ █▄▄▄  min 50.0  mean 65.4  max 85.0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n         14:00:00 14:30:00\n"), std::string::npos) << text;
}

TEST(HistoryTextParts, Hours) {
    EXPECT_EQ(hoursText(1), "1 h");
    EXPECT_EQ(hoursText(1.5), "1.5 h");
    EXPECT_EQ(hoursText(168), "168 h");
}

TEST(HistoryTextParts, AWindowOfTenMinutesOrLessIsRankedWhole) {
    const fixture::UtcZone utc;
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    // Only the last minute of the ten has records. The stretch still counts, since no stretch
    // could hold more readings, and temperatures alternating between 70 and 71 give the mean of
    // 70.5.
    for (int k = 0; k < 60; ++k)
        log.append(record({.at = double(k), .temp = 70.0 + k % 2}).encoded(),
                   text::fromEpochSeconds(t0 + k));
    const auto w = Window::read(log, text::fromEpochSeconds(t0 + 60), 1.0 / 6);
    ASSERT_TRUE(w && w->hottest);
    EXPECT_EQ(programsHeading(*w, *w->hottest),
              "Programs drawing the most power over the window, 13:51:00 to 14:01:00 (mean "
              "70.5 °C):");
}

} // namespace
} // namespace History
