/*
 * Turns a finished study and the log series it ran over into one HTML string. studyPage gathers
 * two parallel lists of lines, temperatures and fan shares, and passes each line through drawn,
 * which averages it into buckets and splits it at the gaps. figureRow writes the table rows, while
 * the header and the notes come from StudyText, so that page and printed text agree. The lines
 * point into the study's traces instead of copying them, and drawn indexes them by the series'
 * seconds, so `series` must be the one the study was made from.
 */
#include "FanCore/WhatIf/StudyPage.h"

#include "FanCore/HeatTest/Chart.h"
#include "FanCore/HeatTest/HtmlReport.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "FanCore/WhatIf/StudyText.h"

#include <algorithm>
#include <cmath>

namespace WhatIf {

namespace {

using text::htmlText;

// About this many points per line, whatever the window.
constexpr double pointsWanted = 1500;
// What really ran, the model's replay of it, then the settings tried.
constexpr const char* realColour = "#1d1d1f";
constexpr const char* modelledColour = "#a1a1a6";
constexpr const char* palette[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                   "#e69f00", "#56b4e9", "#8c564b", "#b8b000"};

// One line to draw, before bucketing. `values` points into a Trace of the study, which has to
// outlive it, and needs a value for each second of the series. `scale` turns the stored unit into
// the one shown, such as a fan share of 0.45 into 45 %.
struct Line {
    std::string name;
    std::string colour;
    const std::vector<double>* values;
    double scale;
};

// Minutes on the x axis up to three hours, hours beyond.
double timeUnit(const LogSeries& series) {
    const double span =
        series.seconds.empty() ? 0 : series.seconds.back().time - series.seconds.front().time;
    // Exactly three hours still count in minutes. studyPage compares the result with 60 to word
    // the axis title, so a third unit would need a change there too.
    return span <= 3 * 3600 ? 60 : 3600;
}

// One chart series per piece of the log, so that no line bridges a gap;
// each point the mean of a bucket of seconds within its piece.
std::vector<Chart::Series> drawn(const Line& line, const LogSeries& series) {
    const double unit = timeUnit(series);
    // Rounded up, so 3600 s give ceil(2.4) = 3 s a bucket and 1200 points for a log without gaps,
    // and up to 1500 s each second is its own point. The lower bound of 1 keeps the step from
    // being zero on an empty series.
    const size_t bucket =
        std::max<size_t>(1, size_t(std::ceil(double(series.seconds.size()) / pointsWanted)));
    const double origin = series.seconds.empty() ? 0 : series.seconds.front().time;
    std::vector<Chart::Series> out;
    for (size_t p = 0; p < series.pieces(); ++p) {
        Chart::Series s{line.name, line.colour, {}};
        for (size_t k = series.pieceStarts[p]; k < series.pieceEnd(p); k += bucket) {
            // Buckets start afresh with each piece and stop at its end, so no mean mixes seconds
            // from both sides of a gap. The last one may be short and is divided by its own count:
            // 10 s in buckets of 3 end with a single second.
            const size_t end = std::min(k + bucket, series.pieceEnd(p));
            double time = 0, value = 0;
            for (size_t i = k; i < end; ++i) {
                time += series.seconds[i].time;
                value += (*line.values)[i];
            }
            const double n = double(end - k);
            s.points.emplace_back((time / n - origin) / unit, value / n * line.scale);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// One table row: each figure of `f`, with the same figure of `modelled` in brackets when that is
// not null. The order of the cells has to match the column headings in studyPage.
std::string figureRow(const std::string& name, const Figures& f, const Figures* modelled) {
    const auto cell = [](const std::string& value, const std::optional<std::string>& beside) {
        return "<td class=\"num\">" + htmlText(value) +
               (beside ? " <span class=\"model\">[" + htmlText(*beside) + "]</span>" : "") +
               "</td>";
    };
    const auto heavy = [](const Figures& x) {
        return x.heavy ? std::to_string(*x.heavy) : std::string("–");
    };
    const auto opt = [&](auto value) { return modelled ? std::optional(value) : std::nullopt; };
    // The arguments of opt are evaluated even when there is nothing to put beside, so m falls back
    // on f here instead of dereferencing null; opt then drops the text made from it.
    const Figures& m = modelled ? *modelled : f;
    return "<tr><td>" + htmlText(name) + "</td>" +
           cell(text::format("%.1f", f.peak), opt(text::format("%.1f", m.peak))) +
           cell(text::format("%.1f", f.mean), opt(text::format("%.1f", m.mean))) +
           cell(heavy(f), opt(heavy(m))) +
           cell(text::format("%.0f", f.meanFans), opt(text::format("%.0f", m.meanFans))) +
           cell(std::to_string(f.fansHigh), opt(std::to_string(m.fansHigh))) + "</tr>";
}

} // namespace

std::string studyPage(const Study& s, const LogSeries& series) {
    std::vector<Line> temps, fans;
    // Fills both lists together, so that one index means the same run in each and the single
    // legend below serves both charts.
    const auto add = [&](const std::string& name, const std::string& colour, const Trace& t) {
        temps.push_back({name, colour, &t.temp, 1});
        fans.push_back({name, colour, &t.fans, 100});
    };
    add("what really ran", realColour, s.real);
    add("what really ran, as the model replays it", modelledColour, s.modelled);
    // Colours repeat after the eighth setting: the ninth takes the first one again.
    for (size_t i = 0; i < s.outcomes.size(); ++i)
        add(s.outcomes[i].setting.name, palette[i % std::size(palette)], s.outcomes[i].trace);

    std::vector<Chart::Series> tempLines, fanLines;
    std::string legend = "<ul class=\"legend\">";
    for (size_t i = 0; i < temps.size(); ++i) {
        for (auto& line : drawn(temps[i], series))
            tempLines.push_back(std::move(line));
        for (auto& line : drawn(fans[i], series))
            fanLines.push_back(std::move(line));
        legend += "<li>" + Chart::swatch(temps[i].colour) + htmlText(temps[i].name) + "</li>";
    }
    legend += "</ul>";

    const std::string header = studyHeader(s);
    // Without any seconds there is no start to name, so the title and the axis text simply end
    // before it.
    const std::string start =
        series.seconds.empty()
            ? std::string()
            : text::localDateTime(text::fromEpochSeconds(series.seconds.front().time));
    const std::string xTitle = (timeUnit(series) == 60 ? "minutes from " : "hours from ") + start;

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
                       "<title>" +
                       htmlText("What if · " + start) + "</title><style>" +
                       std::string(HeatTest::pageStyle()) +
                       ".model { color: #6e6e73; }</style></head>\n<body><header><h1>What "
                       "if</h1><p class=\"facts\">" +
                       htmlText(header) + "</p></header>";
    html += "<section><h2>Each setting over the same load</h2><table><thead><tr><th>setting</th>"
            "<th class=\"num\">peak °C</th><th class=\"num\">mean °C</th><th class=\"num\">heavy "
            "s</th><th class=\"num\">mean fan %</th><th class=\"num\">fans &gt; 80 % "
            "s</th></tr></thead><tbody>";
    // What really ran gets no brackets. Each setting is set beside the model's replay of what ran,
    // so that both numbers of a cell carry the model's own error.
    html += figureRow("what really ran", s.realFigures, nullptr);
    for (const Outcome& o : s.outcomes)
        html += figureRow(o.setting.name, o.figures, &s.modelledFigures);
    html += "</tbody></table>";
    for (const auto& note : studyNotes(s)) {
        // studyNotes marks a warning by this prefix alone; changing its wording there would lose
        // the styling here.
        const bool warning = note.rfind("warning: ", 0) == 0;
        html += std::string(warning ? "<p class=\"warning\">" : "<p>") + htmlText(note) + "</p>";
    }
    html += "</section>\n<section><h2>Over the window</h2>" + legend;
    html += "<figure><figcaption>Chip temperature <span>· the hottest reading, or the model's; "
            "means over the points' spans</span></figcaption>" +
            Chart::lines({"Chip temperature of each setting over the window", xTitle, "°C"},
                         tempLines) +
            "</figure>";
    html += "<figure><figcaption>Fan speed <span>· percent of the fans' range</span></figcaption>" +
            Chart::lines({"Fan speed of each setting over the window", xTitle, "% of range"},
                         fanLines) +
            "</figure></section>\n<footer><p>The load of every line is the log's own, second by "
            "second; the temperatures and fans of the settings are the heat model's, learnt "
            "from the same log.</p></footer>\n</body></html>\n";
    return html;
}

} // namespace WhatIf
