#include "FanCore/History/HistoryPage.h"

#include "FanCore/History/HistoryFixture.h"
#include "tests/TempFolder.h"

#include <gtest/gtest.h>

namespace History {
namespace {

using fixture::record;
using fixture::Second;
using fixture::t0;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Ten minutes at 70 °C with a program whose name is markup, a rule whose
// name is markup too, then a silence and two more minutes.
TEST(HistoryPage, SelfContainedWithChartsEventsAndEscapedNames) {
    const fixture::UtcZone utc;
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    const std::vector<AppHeat> apps = {{"<script>alert(1)</script>", 3, 40}};
    for (int k = 0; k < 720; ++k) {
        if (k >= 600 && k < 660) continue;
        Second s{.at = double(k), .temp = 70, .gpu = 20, .apps = apps};
        if (k >= 660) s.rule = "<i>night</i> & \"quiet\"";
        log.append(record(s).encoded(), text::fromEpochSeconds(t0 + k));
    }
    const auto w = Window::read(log, text::fromEpochSeconds(t0 + 720), 0.2);
    ASSERT_TRUE(w);
    const std::string html = historyPage(*w);

    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Nothing fetched: the one address is the SVG name space.
    EXPECT_EQ(count(html, "http"), count(html, "xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_EQ(html.find(" src="), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("<td>rule in force: &lt;i&gt;night&lt;/i&gt; &amp; &quot;quiet&quot;</td>"),
              std::string::npos);
    // Three charts, the hottest ten minutes shaded on each.
    EXPECT_EQ(count(html, "<svg xmlns"), 3u);
    EXPECT_EQ(count(html, "hottest ten minutes</text>"), 3u) << html;
    // Events in a table, in log order.
    const size_t stops = html.find("<td>14:09:59</td><td>service stopped");
    const size_t resumes = html.find("<td>14:11:00</td><td>service started, or the Mac woke");
    const size_t rule = html.find("<td>14:11:00</td><td>rule in force");
    EXPECT_LT(stops, resumes);
    EXPECT_LT(resumes, rule);
    EXPECT_NE(rule, std::string::npos);
    EXPECT_NE(html.find("<td>GPU %</td><td class=\"num\">20</td>"), std::string::npos);
}

} // namespace
} // namespace History
