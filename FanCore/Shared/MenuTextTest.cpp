/*
 * Compares the menu texts with exact strings over tables of status records, so that a change in
 * wording, spacing or rounding shows. The rows cover missing fans and temperatures, values halfway
 * between two roundings, and which of read-only, safety, mode and rule wins when several are set.
 */
#include "FanCore/Shared/MenuText.h"

#include <gtest/gtest.h>

namespace {

// The defaults mean no target, no safety and not read-only, so a row names only what it tests. The
// fans share the arguments 1000 and 6000, as the texts use nothing but the speed.
Status record(Mode mode, std::vector<double> rpms, std::optional<double> temp,
              std::optional<double> target = std::nullopt, bool safety = false,
              std::optional<std::string> readOnly = std::nullopt) {
    std::vector<Status::FanInfo> fans;
    for (double rpm : rpms)
        fans.emplace_back(rpm, 1000, 6000);
    // A fixed time keeps the records the same from run to run; neither text reads it.
    Status s(text::fromEpochSeconds(1700000000), temp, 10, mode, target, safety, fans);
    s.readOnly = std::move(readOnly);
    return s;
}

} // namespace

TEST(MenuText, Names) {
    const std::pair<Mode, std::string> cases[] = {
        {Mode::automatic, "Auto"},          {Mode::quiet, "Quiet"}, {Mode::balanced, "Balanced"},
        {Mode::performance, "Performance"}, {Mode::max, "MAX"},     {Mode::custom, "Custom"},
    };
    for (const auto& [mode, name] : cases)
        EXPECT_EQ(MenuText::name(mode), name);
}

TEST(MenuText, Titles) {
    // 2460 rpm is 2.46 thousand and shows as 2.5k. 62.5 and 63.5 are exact in binary, so
    // formatting rounds them to the even neighbour, 62 and 64. With fans at 1200 and 2460 the
    // faster one shows, though it comes second.
    const std::pair<Status, std::string> cases[] = {
        {record(Mode::balanced, {2460}, 61.6), "Balanced 2.5k 62\u00B0"},
        {record(Mode::max, {5800, 5750}, 96, 100, true), "\u26A0\uFE0E MAX 5.8k 96\u00B0"},
        {record(Mode::quiet, {1200}, 55, std::nullopt, false, "untested"), "RO 1.2k 55\u00B0"},
        {record(Mode::automatic, {}, std::nullopt), "Auto no fan \u2013\u00B0"},
        {record(Mode::balanced, {1200, 2460}, 62.5), "Balanced 2.5k 62\u00B0"},
        {record(Mode::custom, {0}, 63.5), "Custom 0.0k 64\u00B0"},
        {record(Mode::quiet, {3000}, 40, std::nullopt, true, "untested"),
         "\u26A0\uFE0E RO 3.0k 40\u00B0"},
    };
    for (const auto& [status, title] : cases)
        EXPECT_EQ(MenuText::title(status), title);
}

TEST(MenuText, ModeLines) {
    // The first row sets read-only, safety and a target together, and read-only must win. Targets
    // are rounded like temperatures: 45.4 gives 45, and 12.5 gives the even 12. The target of 100
    // for MAX does not appear, as its fixed words cover it.
    const std::pair<Status, std::string> cases[] = {
        {record(Mode::balanced, {}, 50, 45, true, "untested"), "Read-only: macOS drives the fans"},
        {record(Mode::quiet, {}, 95, 100, true),
         "Safety: fans at full until the chip cools below 88\u00B0C"},
        {record(Mode::max, {}, 50, 100), "Mode: MAX (fans held at full speed)"},
        {record(Mode::automatic, {}, 50), "Mode: Auto (macOS drives the fans)"},
        {record(Mode::balanced, {}, 50, 45.4), "Mode: Balanced \u00B7 fans at 45%"},
        {record(Mode::performance, {}, 50, 12.5), "Mode: Performance \u00B7 fans at 12%"},
        {record(Mode::quiet, {}, 50), "Mode: Quiet"},
        {record(Mode::custom, {}, 50), "Mode: Custom"},
    };
    for (const auto& [status, line] : cases)
        EXPECT_EQ(MenuText::modeLine(status), line);
}

TEST(MenuText, TheModeLineNamesTheRuleInForceAndTheTitleKeepsItsForm) {
    // Works on its own copy of the record, so a row can add a rule in place.
    const auto ruled = [](Status status, const char* rule) {
        status.rule = rule;
        return status;
    };
    // Quiet has the rule alone in its parentheses, while MAX and Auto put it before their fixed
    // words with a semicolon.
    const std::pair<Status, std::string> cases[] = {
        {ruled(record(Mode::quiet, {}, 50, 20), "on battery"),
         "Mode: Quiet (on battery) \u00B7 fans at 20%"},
        {ruled(record(Mode::quiet, {}, 50), "22:00\u201307:00 mon-fri"),
         "Mode: Quiet (22:00\u201307:00 mon-fri)"},
        {ruled(record(Mode::max, {}, 50, 100), "ffmpeg running"),
         "Mode: MAX (ffmpeg running; fans held at full speed)"},
        {ruled(record(Mode::automatic, {}, 50), "on AC"),
         "Mode: Auto (on AC; macOS drives the fans)"},
        // The safety latch and read-only say who drives the fans, rule or not.
        {ruled(record(Mode::quiet, {}, 96, 100, true), "on battery"),
         "Safety: fans at full until the chip cools below 88\u00B0C"},
        {ruled(record(Mode::quiet, {}, 50, 20, false, "untested"), "on battery"),
         "Read-only: macOS drives the fans"},
    };
    for (const auto& [status, line] : cases)
        EXPECT_EQ(MenuText::modeLine(status), line);
    // Neither the rule nor the target of 20 may show in the title.
    EXPECT_EQ(MenuText::title(ruled(record(Mode::quiet, {2460}, 61.6, 20), "on battery")),
              "Quiet 2.5k 62\u00B0");
}
