/*
 * Renders a Window as one HTML string, appended from top to bottom. Each chart comes from
 * figure(), which takes a quantity's bucket means from drawn() and uses timeUnit() so that lines,
 * shading and axis share one scale. rangeRow() fills the table below the charts from single
 * seconds, not from bucket means, so its extremes can lie beyond what the lines reach. No state is
 * kept between calls.
 */
#include "FanCore/History/HistoryPage.h"

#include "FanCore/HeatTest/Chart.h"
#include "FanCore/HeatTest/HtmlReport.h"
#include "FanCore/History/HistoryText.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>

namespace History {

namespace {

using text::htmlText;

// About this many points per line, whatever the window.
constexpr size_t pointsWanted = 1500;
// Indexed by Quantity, so the order must match the enum and a new quantity needs a colour here.
constexpr const char* colours[] = {"#d55e00", "#0072b2", "#009e73", "#cc79a7"};

// Minutes on the x axis up to three hours, hours beyond.
double timeUnit(const Window& w) {
    // Exactly three hours, 10800 s, still counts in minutes and gives an axis from 0 to 180.
    return double(w.timeline.seconds()) <= 3 * 3600 ? 60 : 3600;
}

// The bucket means of `q` as chart lines, a new line after every bucket
// without a reading, so that no line bridges a gap.
std::vector<Chart::Series> drawn(const Window& w, Quantity q) {
    const size_t seconds = w.timeline.seconds();
    // Never more buckets than seconds, so a blank bucket means missing readings and not a bucket
    // too narrow to hold a second. An empty window gives a count of 0, and the loop with its
    // division by count is skipped.
    const size_t count = std::min(seconds, pointsWanted);
    const auto values = w.timeline.buckets(q, count);
    const double unit = timeUnit(w);
    const std::string name = quantityName(q);
    const std::string colour = colours[size_t(q)];
    std::vector<Chart::Series> lines;
    bool open = false;
    for (size_t b = 0; b < count; ++b) {
        if (!values[b]) {
            open = false;
            continue;
        }
        // A line is opened by its first reading, so gaps at the start or in a row leave no empty
        // series behind.
        if (!open) lines.push_back({name, colour, {}});
        open = true;
        // The mean is drawn at the middle of its bucket, in seconds from the start. With 3600 s in
        // 1500 buckets each is 2.4 s long, so the first point lies at 1.2 s, or 0.02 on an axis in
        // minutes.
        const double middle = (double(b) + 0.5) * double(seconds) / double(count);
        lines.back().points.emplace_back(middle / unit, *values[b]);
    }
    return lines;
}

// One chart of the quantities in `shown`. The x range is the window's full length whatever the
// lines cover, so the charts of a page line up with each other even where a quantity has gaps.
std::string figure(const Window& w, const std::string& caption, const std::string& yTitle,
                   const std::vector<Quantity>& shown) {
    std::vector<Chart::Series> series;
    for (const Quantity q : shown) {
        // A quantity with gaps adds several series, all with the same name and colour.
        for (auto& line : drawn(w, q))
            series.push_back(std::move(line));
    }
    const double unit = timeUnit(w);
    std::vector<Chart::Band> bands;
    // A window no longer than the stretch is all of it: nothing to shade.
    if (w.hottest && w.timeline.seconds() > hotSeconds) {
        // The band is given in axis units from the window's start: a stretch from 300 s to 900 s
        // of a half-hour window becomes 5 to 15 minutes.
        const double origin = text::epochSeconds(w.start);
        bands.push_back({(text::epochSeconds(w.hottest->from) - origin) / unit,
                         (text::epochSeconds(w.hottest->to) - origin) / unit, "hottest ten minutes",
                         true});
    }
    const std::string xTitle =
        (unit == 60 ? "minutes from " : "hours from ") + text::localDateTime(w.start);
    return "<figure><figcaption>" + htmlText(caption) + "</figcaption>" +
           Chart::lines({caption + " over the window", xTitle, yTitle,
                         std::pair{0.0, double(w.timeline.seconds()) / unit}},
                        series, bands) +
           "</figure>";
}

// One table row for a quantity. Without readings a single cell spans the three figure columns, so
// the row keeps the table's width.
std::string rangeRow(const Window& w, Quantity q) {
    const auto r = w.timeline.range(q);
    const std::string name = "<td>" + htmlText(quantityName(q)) + "</td>";
    if (!r) return "<tr>" + name + "<td colspan=\"3\">no readings</td></tr>";
    // The chip's temperature keeps one decimal; the percentages are rounded to whole numbers.
    const char* pattern = q == Quantity::temp ? "%.1f" : "%.0f";
    std::string row = "<tr>" + name;
    for (const double v : {r->min, r->mean, r->max})
        row += "<td class=\"num\">" + text::format(pattern, v) + "</td>";
    return row + "</tr>";
}

} // namespace

std::string historyPage(const Window& w) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
                       "<title>" +
                       htmlText("History · " + text::localDateTime(w.end)) + "</title><style>" +
                       std::string(HeatTest::pageStyle()) +
                       "</style></head>\n<body><header><h1>History</h1><p class=\"facts\">" +
                       htmlText(heading(w)) + "</p></header>";

    html += "\n<section><h2>Over the window</h2>";
    html += figure(w, "Chip temperature", "°C", {Quantity::temp});
    html += figure(w, "Fan speed, percent of the fans' range", "% of range", {Quantity::fans});
    // Only the last chart shows two quantities, so it alone gets a legend. The swatches use the
    // same colour table as drawn(), which keeps them true to the lines.
    html += "<ul class=\"legend\">";
    for (const Quantity q : {Quantity::busy, Quantity::gpu})
        html += "<li>" + Chart::swatch(colours[size_t(q)]) + htmlText(quantityName(q)) + "</li>";
    html += "</ul>" + figure(w, "CPU and GPU busy", "% busy", {Quantity::busy, Quantity::gpu});
    html += "<table><thead><tr><th></th><th class=\"num\">min</th><th class=\"num\">mean</th>"
            "<th class=\"num\">max</th></tr></thead><tbody>";
    for (const Quantity q : quantities)
        html += rangeRow(w, q);
    html += "</tbody></table></section>";

    html += "\n<section><h2>Events</h2>";
    if (w.events.empty()) {
        html += "<p>No events in the window.</p>";
    } else {
        html += "<table><thead><tr><th>time</th><th>event</th></tr></thead><tbody>";
        // An event's text can carry a rule's name from the log, so it is escaped like any other
        // text. The order is that of w.events; nothing is sorted here.
        for (const Event& e : w.events)
            html += "<tr><td>" + htmlText(when(w, e.time)) + "</td><td>" + htmlText(e.text) +
                    "</td></tr>";
        html += "</tbody></table>";
    }
    html += "</section>";

    // Without any temperature there is no hottest stretch, and the whole section is left out.
    if (w.hottest) {
        html += "\n<section><h2>Programs</h2><h3>" + htmlText(programsHeading(w, *w.hottest)) +
                "</h3>" + HeatTest::appTableHtml(w.programs) + "</section>";
    }
    html += "\n<footer><p>Every line is the fan service's log, one record a second; a gap in a "
            "line is a gap in the log. The events are read from consecutive records: a silence "
            "in the log cannot tell a stopped service from a Mac that was off or asleep without "
            "notice.</p></footer>\n</body></html>\n";
    return html;
}

} // namespace History
