#include "FanCore/HeatTest/HtmlReport.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

const HeatTest::Context context{text::fromEpochSeconds(1741352709), "Mac<17>,9", std::nullopt, 42,
                                60};

RunResult result(const char* workload, Mode mode, int rep, double ops, bool idle = true) {
    return RunResult{.spec = {workload, mode, 0, rep},
                     .start = text::fromEpochSeconds(1741352809 + 200 * rep),
                     .baseline = 41.3,
                     .idleWait = 20,
                     .idleReached = idle,
                     .peak = 80 + ops / 100,
                     .opsPerSec = ops};
}

HeatTest::RunTrace trace(double temp) {
    return {{-1, temp - 20, 2317}, {0, temp - 20, 2317}, {30, temp, 5000}, {61, temp - 15, 3000}};
}

size_t count(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether every element that opens closes, in order: the page reads the same
// in any HTML or XML parser.
bool balanced(const std::string& html) {
    static const std::regex tag(R"(<(/?)([a-zA-Z][a-zA-Z0-9]*)[^>]*?(/?)>)");
    static const std::regex entity(R"(&(?!(amp|lt|gt|quot|#39);))");
    if (std::regex_search(html, entity)) return false;
    std::vector<std::string> open;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        if (m[3].length() > 0) continue; // <meta/>
        if (m[1].length() == 0) {
            open.push_back(m[2]);
        } else {
            if (open.empty() || open.back() != m[2]) return false;
            open.pop_back();
        }
    }
    return open.empty();
}

} // namespace

TEST(HtmlReport, TablesAndPlotsOfEveryWorkload) {
    const std::vector<RunResult> runs = {
        result("cpu", Mode::quiet, 1, 800), result("cpu", Mode::max, 1, 830, false),
        result("cpu", Mode::quiet, 2, 805), result("mem", Mode::balanced, 1, 300)};
    // The third run's seconds are lost: it shows in the dots only.
    const std::vector<HeatTest::RunTrace> traces = {trace(80), trace(70), {}, trace(60)};
    const std::vector<TestSample> samples = {
        TestSample{.phase = "idle", .apps = {{"<img src=x onerror=alert(1)>", 2, 10}}}};
    const std::string html = HeatTest::htmlReport(runs, samples, context, traces);

    EXPECT_TRUE(balanced(html));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    // Nothing runs, nothing is fetched.
    for (const char* part :
         {"<script", "<img", "<link", "<iframe", " src=\"", " href=\"", "url(", "@import"})
        EXPECT_EQ(html.find(part), std::string::npos) << part;
    EXPECT_EQ(count(html, "http"), count(html, "xmlns=\"http://www.w3.org/2000/svg\""));
    // Texts from the records stay text.
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("Mac Mac&lt;17&gt;,9, started 2025-03-07T13:05:09Z"), std::string::npos);

    // The tables of report.md, the best setting in bold.
    EXPECT_NE(html.find("<td><strong>max</strong></td>"), std::string::npos);
    EXPECT_NE(html.find("<strong>Warning: the Mac never went idle before 1 of 4 runs</strong>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"num\">41.3*</td>"), std::string::npos);
    EXPECT_NE(html.find("<code>--repeats 3</code>"), std::string::npos);

    // Per workload: two time plots (a line per run with seconds) and the dots.
    EXPECT_EQ(count(html, "<h2>Workload "), 2u);
    const size_t mem = html.find("<h2>Workload mem</h2>");
    ASSERT_NE(mem, std::string::npos);
    const std::string cpuPart = html.substr(0, mem), memPart = html.substr(mem);
    EXPECT_EQ(count(cpuPart, "<polyline"), 2u * 2);
    EXPECT_EQ(count(memPart, "<polyline"), 1u * 2);
    EXPECT_EQ(count(cpuPart, "<circle"), 3u + 2);  // runs, then the setting medians
    EXPECT_EQ(count(cpuPart, ">load</text>"), 2u); // the load's 60 s, shaded

    // One colour per setting everywhere, settings in mode order: quiet
    // first, then balanced, then max.
    EXPECT_EQ(count(html, "stroke=\"#0072b2\""), 2u);   // quiet #1 in both time plots
    EXPECT_EQ(count(html, "fill=\"#0072b2\""), 1u + 3); // its swatch and three dots
    EXPECT_EQ(count(memPart, "stroke=\"#009e73\""), 2u);
    EXPECT_EQ(count(cpuPart, "stroke=\"#e69f00\""), 2u);
    EXPECT_NE(cpuPart.find("max <strong>(best)</strong>"), std::string::npos);
}

TEST(HtmlReport, AWorkloadNameFromARunsFileStaysText) {
    // `ventara report` reads any name from a runs.jsonl.
    const std::vector<RunResult> runs = {result("<b onmouseover=x>", Mode::quiet, 1, 800)};
    const std::string html = HeatTest::htmlReport(runs, {}, context, {trace(80)});
    EXPECT_TRUE(balanced(html));
    EXPECT_EQ(html.find("<b "), std::string::npos);
    EXPECT_NE(html.find("<h2>Workload &lt;b onmouseover=x&gt;</h2>"), std::string::npos);
}
