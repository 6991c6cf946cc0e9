/*
 * Checks tick values as numbers and charts by searching their SVG text for the pieces that matter,
 * without drawing anything. The expected tick lists follow from the default count of six. Chart
 * inputs mix in markup characters, a NaN and a series without points, so escaping and skipping are
 * tested in the same text.
 */
#include "FanCore/HeatTest/Chart.h"

#include <cmath>
#include <gtest/gtest.h>

using Chart::ticks;

namespace {

// Moves on by one character after each hit, so overlapping matches would count as well.
size_t count(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Chart, RoundTicksCoverTheData) {
    EXPECT_EQ(ticks(0, 10), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(ticks(41.3, 88.25), (std::vector<double>{40, 50, 60, 70, 80, 90}));
    // The raw step is 100 / 5 = 20, and -19 is rounded down to the multiple below it, -20.
    EXPECT_EQ(ticks(-19, 81), (std::vector<double>{-20, 0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(ticks(2317, 7826), (std::vector<double>{2000, 3000, 4000, 5000, 6000, 7000, 8000}));
    // Multiples of 0.05 are not exact in binary, so these are compared with a tolerance, unlike
    // the whole numbers above.
    const auto small = ticks(0.11, 0.37); // 0.1, 0.15 … 0.4
    ASSERT_EQ(small.size(), 7u);
    EXPECT_DOUBLE_EQ(small.front(), 0.1);
    EXPECT_DOUBLE_EQ(small[1], 0.15);
    EXPECT_DOUBLE_EQ(small.back(), 0.4);
    // One value gets a span around it; nothing finite gets one all the same.
    const auto one = ticks(60, 60);
    // The pad is 5 % of the value, 3 here, but the test asks only for the minimum of 0.5 on each
    // side.
    EXPECT_LE(one.front(), 59.5);
    EXPECT_GE(one.back(), 60.5);
    EXPECT_EQ(ticks(NAN, 1), (std::vector<double>{0, 1}));
}

TEST(Chart, LinesAndDotsAreSelfContainedAndEscaped) {
    const std::string svg =
        Chart::lines({"temps <of> runs", "seconds", "°C"},
                     {{"quiet #1", "#0072b2", {{-2, 40}, {0, 41}, {1, NAN}, {2, 60}}},
                      {"max & \"more\"", "#d55e00", {{0, 40}, {2, 50}}},
                      {"nothing", "#000", {}}},
                     {{0, 2, "load"}});
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 720.0 280.0\"", 0),
              0u);
    EXPECT_EQ(count(svg, "<polyline"), 2u); // the series without points draws nothing
    EXPECT_EQ(count(svg, "<svg"), 1u);
    EXPECT_NE(svg.find("aria-label=\"temps &lt;of&gt; runs\""), std::string::npos);
    EXPECT_NE(svg.find("<title>max &amp; &quot;more&quot;</title>"), std::string::npos);
    EXPECT_NE(svg.find(">load</text>"), std::string::npos);
    // A NaN coordinate that slipped through would be printed as this word.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    // Three points of the first line: the one that is not a number is left out.
    const size_t first = svg.find("points=\"");
    // The 8 is the length of the opening text up to and including its quote, so the search finds
    // the closing one.
    const std::string points = svg.substr(first, svg.find('"', first + 8) - first);
    // Each point is written as x,y and points are parted by spaces, so commas count points.
    EXPECT_EQ(count(points, ","), 3u) << points;

    const std::string dots =
        Chart::dots({"work", "peak °C", "ops/s"},
                    {{70, 800, "#0072b2", "quiet #1"},
                     {75, 820, "#0072b2", "quiet: median", std::string("quiet <1>"), true}});
    EXPECT_EQ(count(dots, "<circle"), 2u);
    // Radius 7 belongs to emphasised dots alone.
    EXPECT_EQ(count(dots, "r=\"7\""), 1u);
    EXPECT_NE(dots.find(">quiet &lt;1&gt;</text>"), std::string::npos);

    EXPECT_NE(Chart::lines({"none", "x", "y"}, {}).find(">no samples</text>"), std::string::npos);
}

// The data alone give x ticks from 4.0 to 6.0 in steps of 0.5. The span gives 0 to 10 in steps of
// 2. The y ticks run from 50 to 60, so labels 0 and 10 can come only from the x axis.
TEST(Chart, ALineChartCoversTheSpanAskedFor) {
    const std::vector<Chart::Series> line = {{"temp", "#000", {{4, 50}, {6, 60}}}};
    const std::string fitted = Chart::lines({"fitted", "min", "°C"}, line);
    const std::string spanned = Chart::lines({"spanned", "min", "°C", std::pair{0.0, 10.0}}, line);
    EXPECT_EQ(fitted.find(">0</text>"), std::string::npos) << fitted;
    EXPECT_NE(spanned.find(">0</text>"), std::string::npos) << spanned;
    EXPECT_NE(spanned.find(">10</text>"), std::string::npos) << spanned;
}
