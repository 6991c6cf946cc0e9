/*
 * Renders a small simulated study to HTML and checks the page by searching its text: nothing
 * fetched from outside, names escaped, and the expected number of lines in the charts.
 */
#include "FanCore/WhatIf/StudyPage.h"

#include "FanCore/WhatIf/WhatIfFixture.h"

#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit; the
// parts looked for here cannot overlap themselves.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(StudyPage, DrawsEverySettingOverTheWindowOnOneSelfContainedPage) {
    auto log = fixture::simulatedLog(
        1200, Settings(Mode::balanced, 0, true, std::string(Curve::defaultText)),
        fixture::spells());
    log.pieceStarts = {0, 700}; // a gap: no line may bridge it
    Learnt learnt;
    learnt.model = fixture::truth();
    learnt.fanFollow = 0.4;
    learnt.hottestLogged = 70;
    const std::vector<Setting> settings = {
        {"max", Settings(Mode::max, 0, true, std::string(Curve::defaultText))},
        {"custom <b>&", Settings(Mode::custom, 0, true, "50:0,70:100")}};
    const std::string page = studyPage(study(log, learnt, Settings(), settings, 1), log);

    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_NE(page.find("custom &lt;b&gt;&amp;"), std::string::npos);
    // Two charts of four lines (what ran, its replay, two settings), each in
    // two pieces.
    EXPECT_EQ(count(page, "<polyline"), 2u * 4 * 2);
    // The closing tag keeps the replay's longer name, which begins with the same words, out of the
    // count: two charts times two pieces remain.
    EXPECT_EQ(count(page, "<title>what really ran</title>"), 2u * 2);
    EXPECT_NE(page.find("Chip temperature"), std::string::npos);
    EXPECT_NE(page.find("Fan speed"), std::string::npos);
    EXPECT_NE(page.find("<td>max</td>"), std::string::npos);
}
