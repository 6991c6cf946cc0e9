/*
 * Builds the report page as one string, appended in reading order. htmlReport takes its tables and
 * notes from reportContent, the medians from summarize and the winners from best, then renders
 * tables with table() and one plot section per workload with workloadSection. A single Colours,
 * made from all the runs, is passed to every section, so a setting keeps its colour across
 * workloads. Runs and traces are matched by index alone, so both must stay in the same order.
 */
#include "FanCore/HeatTest/HtmlReport.h"

#include "FanCore/HeatTest/Chart.h"
#include "FanCore/HeatTest/ReportContent.h"
#include "FanCore/HeatTest/Summary.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace HeatTest {

namespace {

using text::htmlText;

// Colours told apart also by most colour-blind readers, cool to hot, for
// the settings from the quietest mode to the loudest.
constexpr const char* palette[] = {"#0072b2", "#009e73", "#e69f00", "#d55e00", "#cc79a7",
                                   "#56b4e9", "#6e6e73", "#8c564b", "#b8b000", "#17becf"};

// This text goes into the style element unescaped, so it must never contain a closing style tag.
// The class names num, facts, warning and legend have to match those written by the functions
// below.
constexpr const char* style = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Inter, "Segoe UI", Arial, sans-serif;
  color: #1d1d1f; background: #fff; max-width: 980px; margin: 2.2em auto; padding: 0 1.25em; }
h1 { font-size: 1.9em; margin: 0 0 .25em; letter-spacing: -.01em; }
h2 { font-size: 1.3em; margin: 1.9em 0 .6em; padding-bottom: .25em; border-bottom: 1px solid #e5e5ea; }
h3 { font-size: 1em; margin: 1.2em 0 .3em; }
.facts { color: #515154; margin-top: 0; }
.warning { background: #fff4e5; border-left: 4px solid #e69f00; padding: .6em .9em; }
table { border-collapse: collapse; width: 100%; font-size: .88em; margin: .5em 0 1em; }
th, td { padding: .35em .6em; border-bottom: 1px solid #e5e5ea; text-align: left; vertical-align: top; }
th { background: #f5f5f7; font-weight: 600; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tbody tr:nth-child(even) td { background: #fafafc; }
figure { margin: .6em 0 1.4em; }
figcaption { font-weight: 600; margin-bottom: .2em; }
figcaption span { font-weight: 400; color: #6e6e73; }
svg { display: block; width: 100%; height: auto; }
.legend { display: flex; flex-wrap: wrap; gap: .3em 1.4em; margin: .4em 0 .6em; padding: 0; list-style: none; }
.legend svg { display: inline-block; width: 26px; height: 8px; margin-right: .45em; vertical-align: middle; }
code { background: #f5f5f7; padding: 0 .25em; border-radius: 3px; }
footer { color: #6e6e73; font-size: .88em; margin-top: 2em; }
@media print {
  body { margin: 0; max-width: none; font-size: 10.5pt; }
  h2 { break-after: avoid; }
  figure, table, .warning { break-inside: avoid; }
}
)";

// Numbers, and the few texts that stand in their columns, sit right.
bool numeric(const std::string& cell) {
    // An empty cell has no first character to look at, and it also turns its column's title to the
    // left.
    if (cell.empty()) return false;
    const char first = cell[0];
    // Only the first character of a number is checked, so "41.3*" with its footnote mark still
    // counts. A minus needs something after it: "-1.5" is numeric, a lone "-" is not.
    return (first >= '0' && first <= '9') || (first == '-' && cell.size() > 1) || cell == "–" ||
           cell == "> limit" || cell == "never";
}

std::string table(const Table& t) {
    // A column of numbers is right-aligned, its title too.
    std::vector<bool> numbers(t.header.size(), !t.rows.empty());
    // One cell that is not numeric clears its column for good, while a table without rows starts
    // with every title on the left. The second bound ignores cells beyond the header, which have
    // no title to align.
    for (const auto& row : t.rows) {
        for (size_t i = 0; i < row.size() && i < numbers.size(); ++i)
            numbers[i] = numbers[i] && numeric(row[i].text);
    }
    std::string html = "<table><thead><tr>";
    for (size_t i = 0; i < t.header.size(); ++i)
        html += (numbers[i] ? "<th class=\"num\">" : "<th>") + htmlText(t.header[i]) + "</th>";
    html += "</tr></thead><tbody>";
    for (const auto& row : t.rows) {
        html += "<tr>";
        for (const auto& cell : row) {
            // The alignment test below reads the raw text, not this escaped copy: "> limit" would
            // no longer match once its bracket is an entity. It also decides cell by cell, so a
            // number stays right-aligned even in a column whose title is on the left.
            const std::string content = htmlText(cell.text);
            html += std::string(numeric(cell.text) ? "<td class=\"num\">" : "<td>") +
                    (cell.strong ? "<strong>" + content + "</strong>" : content) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

std::string appsTable(const Table& t) {
    // A ranking without rows becomes a sentence instead of a bare header row.
    if (t.rows.empty()) return "<p>" + htmlText(noAppEnergy) + "</p>";
    return table(t);
}

std::string paragraph(std::string_view text) {
    return "<p>" + htmlText(text) + "</p>";
}

// One colour per setting, the settings ordered by mode and then floor.
struct Colours {
    // Holds each setting name once, in display order; the map below has the same names as its
    // keys.
    std::vector<std::string> order;
    std::map<std::string, std::string> of;

    explicit Colours(const std::vector<RunResult>& runs) {
        // The set sorts and removes duplicates in one go. Comparing the floor as a number puts 5
        // before 30, which text order would not; floors that differ only after the point compare
        // equal and fall back to the name.
        std::set<std::tuple<int, double, std::string>> settings;
        for (const auto& r : runs)
            settings.insert(
                {static_cast<int>(r.spec.mode), std::trunc(r.spec.floor), r.spec.setting()});
        for (const auto& setting : settings) {
            const std::string& name = std::get<2>(setting);
            // The colour index is the count of names so far, so it advances only when emplace
            // really adds one. After ten settings it wraps: the eleventh gets the first colour
            // again.
            if (of.emplace(name, palette[order.size() % std::size(palette)]).second)
                order.push_back(name);
        }
    }

    size_t rank(const std::string& setting) const {
        // A name that is not listed gets order.size(), which places it after all known settings.
        return static_cast<size_t>(std::find(order.begin(), order.end(), setting) - order.begin());
    }
};

// The plots of one workload.
std::string workloadSection(const std::string& workload, const std::vector<RunResult>& runs,
                            const std::vector<RunTrace>& traces,
                            const std::vector<SettingSummary>& summaries,
                            const SettingSummary& bestOne, const Colours& colours,
                            int loadSeconds) {
    const auto& colourOf = colours.of;
    std::vector<Chart::Series> temps, fans;
    std::vector<Chart::Dot> dots;
    std::vector<std::string> shown; // settings in legend order
    // The index counts runs of all workloads, because traces[i] belongs to runs[i]; skipping
    // another workload's run must not shift it.
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunResult& r = runs[i];
        if (r.spec.workload != workload) continue;
        const std::string setting = r.spec.setting();
        // at() throws for an unknown setting. That cannot happen while colours is built from these
        // same runs, as htmlReport does.
        const std::string& colour = colourOf.at(setting);
        const std::string name = setting + " #" + std::to_string(r.spec.rep);
        if (std::find(shown.begin(), shown.end(), setting) == shown.end()) shown.push_back(setting);
        Chart::Series temp{name, colour, {}}, fan{name, colour, {}};
        // A run whose trace is missing or empty still gets its dot below; its two series just have
        // no points.
        if (i < traces.size()) {
            for (const auto& p : traces[i]) {
                temp.points.emplace_back(p.second, p.temp);
                fan.points.emplace_back(p.second, p.rpm);
            }
        }
        temps.push_back(std::move(temp));
        fans.push_back(std::move(fan));
        dots.push_back({r.peak, r.opsPerSec, colour, name});
    }
    for (const auto& s : summaries) {
        if (s.workload != workload) continue;
        // Only the medians carry the setting's name and the true flag at the end; the dots of
        // single runs leave both at their defaults.
        dots.push_back({s.peak, s.ops, colourOf.at(s.setting),
                        s.setting + ": median of " + std::to_string(s.runs) + " runs", s.setting,
                        true});
    }
    // Settings were collected in the order of the runs, which may be mixed: max then quiet becomes
    // quiet then max, in line with the colours.
    std::sort(shown.begin(), shown.end(),
              [&](const auto& a, const auto& b) { return colours.rank(a) < colours.rank(b); });

    std::string html = "<section><h2>Workload " + htmlText(workload) + "</h2><ul class=\"legend\">";
    for (const auto& setting : shown) {
        html += "<li>" + Chart::swatch(colourOf.at(setting)) + htmlText(setting) +
                (bestOne.setting == setting ? " <strong>(best)</strong>" : "") + "</li>";
    }
    html += "</ul>";
    std::vector<Chart::Band> bands;
    // Time zero is the start of the load, so idle samples have negative seconds. The outer bands
    // are infinite because the idle wait and the cool-down differ in length from run to run. With
    // 60 load seconds the middle band spans 0 to 60; with none given there are no bands.
    if (loadSeconds > 0) {
        const double inf = std::numeric_limits<double>::infinity();
        bands = {{-inf, 0, "idle wait"},
                 {0, double(loadSeconds), "load", true},
                 {double(loadSeconds), inf, "cool-down"}};
    }
    const std::string xTitle = "seconds from the start of the load";
    html += "<figure><figcaption>Chip temperature <span>· every run from its idle wait through "
            "its load and cool-down</span></figcaption>" +
            Chart::lines({"Chip temperature of every " + workload + " run over time", xTitle, "°C"},
                         temps, bands) +
            "</figure>";
    html += "<figure><figcaption>Fan speed <span>· the mean of the fans</span></figcaption>" +
            Chart::lines({"Fan speed of every " + workload + " run over time", xTitle, "rpm"}, fans,
                         bands) +
            "</figure>";
    html += "<figure><figcaption>Work done against peak temperature <span>· each run, and the "
            "median of each setting outlined; up and to the left is better</span></figcaption>" +
            Chart::dots({"Work rate against peak temperature of every " + workload + " run",
                         "peak °C", "work (ops/s)"},
                        dots) +
            "</figure></section>";
    return html;
}

} // namespace

std::string_view pageStyle() {
    // The view points at a constant with static lifetime, so callers may keep it.
    return style;
}

std::string appTableHtml(const std::vector<RankedApp>& apps) {
    // The inner call turns the ranking into a Table, and the outer one, the local overload,
    // renders it or gives the note when it has no rows.
    return appsTable(HeatTest::appsTable(apps));
}

std::string htmlReport(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                       const Context& context, const std::vector<RunTrace>& traces) {
    const ReportContent c = reportContent(runs, samples, context);
    const auto summaries = summarize(runs);
    const auto bests = best(summaries);
    const Colours colours(runs);

    // The title is joined first and escaped as a whole, so a model name with angle brackets stays
    // text. The first ten characters of the ISO time are the date, such as 2025-03-07. The meta
    // tags close themselves so that XML parsers can read the page too.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
                       "<title>" +
                       htmlText(std::string(reportTitle) + " · " + context.model + " · " +
                                text::isoUTC(context.started).substr(0, 10)) +
                       "</title><style>" + style + "</style></head>\n<body><header><h1>" +
                       htmlText(reportTitle) + "</h1><p class=\"facts\">" + htmlText(c.facts) +
                       "</p></header>";
    if (c.warning) {
        // The two halves are escaped separately because the strong tag ends between them.
        html += "<p class=\"warning\"><strong>" + htmlText(c.warning->first) + "</strong>" +
                htmlText(c.warning->second) + "</p>";
    }
    html += "<section><h2>" + htmlText(bestHeading) + "</h2>" + paragraph(bestRule) +
            table(c.best) + "</section>";
    // Sections come from the winners, so each workload in bests gets one, with its best setting
    // marked in the legend.
    for (const auto& [workload, summary] : bests) {
        html += "\n" + workloadSection(workload, runs, traces, summaries, summary, colours,
                                       context.seconds);
    }
    html +=
        "\n<section><h2>" + htmlText(everyHeading) + "</h2>" + table(c.everySetting) + "</section>";
    html += "\n<section><h2>" + htmlText(appsHeading) + "</h2><h3>" + htmlText(appsApartIntro) +
            "</h3>" + appsTable(c.appsApart) + "<h3>" + htmlText(appsDuringIntro) + "</h3>" +
            appsTable(c.appsDuring) + "</section>";
    html += "\n<section><h2>" + htmlText(runsHeading) + "</h2>" + table(c.runs);
    // The asterisk ties this note to the marked cells in the table above, such as "41.3*" for a
    // run that started before the Mac was idle.
    if (c.notIdleNote) html += paragraph("*" + std::string(notIdleNote));
    html += "</section>\n<footer>";
    // The sentence comes in three pieces so that the option in the middle can be set as code.
    if (c.fewRepeats) {
        html += "<p>" + htmlText(fewRepeatsBefore) + "<code>" + htmlText(fewRepeatsOption) +
                "</code>" + htmlText(fewRepeatsAfter) + "</p>";
    }
    html += paragraph(std::string(filesNote) + " The same report as text: report.md.") +
            "</footer>\n</body></html>\n";
    return html;
}

} // namespace HeatTest
