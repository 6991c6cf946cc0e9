/*
 * Checks the command-line reader from both sides: lines that must give an exact request and lines
 * that must give an exact message. Settings are compared together with their shown names, so the
 * first table covers the naming as well. Messages are compared in full, so rewording one means
 * changing it here too.
 */
#include "FanCore/WhatIf/Request.h"

#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

// The defaults match what the parser gives a setting with no options after it, so a row spells out
// only what its line changes.
Setting named(const std::string& name, Mode mode, double floor = 0, bool boost = true,
              std::string curve = std::string(Curve::defaultText)) {
    return {name, Settings(mode, floor, boost, std::move(curve))};
}

std::variant<Request, std::string> parse(std::vector<std::string> args) {
    return parseRequest(args);
}

} // namespace

TEST(Request, ReadsTheWindowThePageAndEachSetting) {
    struct Case {
        std::vector<std::string> args;
        double hours;
        std::optional<std::string> html;
        std::vector<Setting> settings;
    };
    // In the second row the floor of 40 lands on balanced, the setting just before it, and max
    // keeps 0. In the third the boost comes first on the line but last in the name, and 30.7 is
    // kept whole in the setting though shown as 30%.
    const std::vector<Case> cases = {
        {{"quiet"}, 24, std::nullopt, {named("quiet", Mode::quiet)}},
        {{"--hours", "0.5", "max", "--html", "page.html", "balanced", "--floor", "40"},
         0.5,
         "page.html",
         {named("max", Mode::max), named("balanced floor 40%", Mode::balanced, 40)}},
        {{"performance", "--boost", "off", "--floor", "30.7"},
         24,
         std::nullopt,
         {named("performance floor 30% boost off", Mode::performance, 30.7, false)}},
        {{"custom:50:0,80:100", "--hours", "168"},
         168,
         std::nullopt,
         {named("custom 50:0,80:100", Mode::custom, 0, true, "50:0,80:100")}},
        {{"quiet", "--floor", "0", "--boost", "on"},
         24,
         std::nullopt,
         {named("quiet", Mode::quiet)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto got = parse(c.args);
        // The message is fetched only when the check fails; on a request std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Request>(got)) << std::get<std::string>(got);
        const auto& r = std::get<Request>(got);
        EXPECT_EQ(r.hours, c.hours);
        EXPECT_EQ(r.html, c.html);
        EXPECT_EQ(r.settings, c.settings);
    }
}

TEST(Request, AnswersTheUsageOrTheReasonForABadLine) {
    const std::string use = usage;
    // The hours are tried just outside their range, 0 and 169, while 0.5 and 168 pass in the other
    // test. A floor of 40 is valid in itself and fails here only because no setting stands before
    // it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, use},
        {{"--hours", "24"}, use},
        {{"quiet", "--hours", "0"}, use},
        {{"quiet", "--hours", "169"}, use},
        {{"quiet", "--hours", "nan"}, use},
        {{"quiet", "--hours"}, use},
        {{"quiet", "--html"}, use},
        {{"quiet", "--html", ""}, use},
        {{"--floor", "40", "quiet"}, use},
        {{"quiet", "--floor", "101"}, use},
        {{"quiet", "--floor", "-1"}, use},
        {{"quiet", "--boost", "yes"}, use},
        {{"Quiet"}, use},
        {{"custom"}, use},
        {{"quiet", "--verbose"}, use},
        {{"custom:50:0,40:100"}, "custom:50:0,40:100: curve temperatures must rise left to right"},
        {{"custom:50"}, "custom:50: bad curve point '50'; use TEMP:PERCENT"},
        {{"auto"},
         "auto is macOS's own fan curve, which the log cannot teach; try quiet, balanced, "
         "performance, max or custom:T:P,..."},
    };
    for (const auto& [args, message] : cases) {
        // Prints the whole line, as the first case is empty and has no front word to show.
        SCOPED_TRACE(testing::PrintToString(args));
        const auto got = parse(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(got));
        EXPECT_EQ(std::get<std::string>(got), message);
    }
}
