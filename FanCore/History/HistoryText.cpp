/*
 * Lays a Window out as lines of text, and supplies the wording that the HTML page shares: quantity
 * names, times and headings. historyText() takes each quantity's range and bucket means from the
 * timeline, picks a scale for them and has sparkline() turn them into blocks. Padding counts
 * characters, not bytes, so that the columns stay aligned with UTF-8 names. Escape codes come from
 * Style alone, which leaves the words the same with and without a terminal.
 */
#include "FanCore/History/HistoryText.h"

#include "FanCore/HeatTest/Report.h"
#include "FanCore/Text/Number.h"

#include <cmath>

namespace History {

namespace {

constexpr const char* blocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
// Must match the 9 in besideSparkline, which states how much of a line is not sparkline.
constexpr size_t labelWidth = 9;

// The characters of UTF-8 `s`, for padding.
size_t characters(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "chip °C" has 8 bytes but
    // 7 characters, so it gets two blanks to reach 9.
    size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A longer text is returned uncut; the test also keeps the unsigned difference from wrapping
// round.
std::string padded(std::string s, size_t width) {
    const size_t n = characters(s);
    if (n < width) s.append(width - n, ' ');
    return s;
}

// Percentages on a fixed scale, so that a quiet hour looks quiet; the chip
// over its own range.
std::pair<double, double> scale(Quantity q, const Range& r) {
    if (q == Quantity::temp) return {r.min, r.max};
    return {0, 100};
}

std::string figures(Quantity q, const Range& r) {
    const char* pattern =
        q == Quantity::temp ? "min %.1f  mean %.1f  max %.1f" : "min %.0f  mean %.0f  max %.0f";
    return text::format(pattern, r.min, r.mean, r.max);
}

// The closing code resets all attributes, so a dim text inside a bold one would end the bold too.
struct Style {
    bool terminal;
    std::string bold(const std::string& s) const {
        return terminal ? "\x1b[1m" + s + "\x1b[0m" : s;
    }
    std::string dim(const std::string& s) const { return terminal ? "\x1b[2m" + s + "\x1b[0m" : s; }
};

} // namespace

std::string sparkline(const std::vector<std::optional<double>>& values, double low, double high) {
    std::string line;
    for (const auto& v : values) {
        if (!v) {
            line += ' ';
            continue;
        }
        long level = 0;
        // A flat range would divide by zero, so it stays at level 0. Otherwise the value maps to 0
        // to 7, rounded: 50 between 0 and 100 gives 3.5, hence 4 and "▅". The clamp below catches
        // values outside the scale.
        if (high > low) level = std::lround((*v - low) / (high - low) * 7);
        line += blocks[std::clamp(level, 0L, 7L)];
    }
    return line;
}

std::string quantityName(Quantity q) {
    switch (q) {
    case Quantity::temp:
        return "chip °C";
    case Quantity::fans:
        return "fans %";
    case Quantity::busy:
        return "CPU %";
    case Quantity::gpu:
        return "GPU %";
    }
    return "";
}

std::string when(const Window& w, Instant t) {
    // The window's ends decide, not `t`, so all times of one output have the same form. A window
    // that ends exactly at midnight touches two days and shows dates.
    return text::localDay(w.start) == text::localDay(w.end) ? text::localTime(t)
                                                            : text::localDateTime(t);
}

std::string hoursText(double hours) {
    return (std::floor(hours) == hours ? text::whole(hours) : text::shortest(hours)) + " h";
}

// The count is of records, not of the window's length: half an hour with five minutes missing
// reads 1500 s.
std::string heading(const Window& w) {
    return "History, last " + hoursText(w.hours) + ": " + std::to_string(w.records) +
           " s logged from " + when(w, w.start) + " to " + when(w, w.end);
}

std::string programsHeading(const Window& w, const Span& hottest) {
    // A window no longer than the stretch is ranked whole.
    const bool whole = w.timeline.seconds() <= hotSeconds;
    return std::string(whole ? "Programs drawing the most power over the window, "
                             : "Programs drawing the most power in the hottest ten minutes, ") +
           when(w, hottest.from) + " to " + when(w, hottest.to) +
           text::format(" (mean %.1f °C):", hottest.meanTemp);
}

std::string historyText(const Window& w, const TextStyle& layout) {
    const Style style{layout.terminal};
    // At least one column, even when a width of 0 is asked for.
    const size_t width = std::max<size_t>(layout.width, 1);
    std::string out = style.bold(heading(w)) + "\n\n";
    for (const Quantity q : quantities) {
        out += padded(quantityName(q), labelWidth);
        const auto r = w.timeline.range(q);
        if (!r) {
            // Blanks in place of the sparkline keep the text after it in its column.
            out += std::string(width, ' ') + "  no readings\n";
            continue;
        }
        const auto [low, high] = scale(q, *r);
        out += sparkline(w.timeline.buckets(q, width), low, high) + "  " + figures(q, *r) + "\n";
    }
    // The window's ends under the sparklines' ends.
    const std::string from = when(w, w.start), to = when(w, w.end);
    // With 60 columns and two times of 8 characters, 44 blanks lie between. Where the times don't
    // fit, one blank parts them and the line runs past the sparkline.
    const size_t between = width > from.size() + to.size() ? width - from.size() - to.size() : 1;
    out += std::string(labelWidth, ' ') + style.dim(from + std::string(between, ' ') + to) + "\n";

    out += "\n" + style.bold("Events:");
    if (w.events.empty()) out += " none";
    out += "\n";
    for (const Event& e : w.events)
        out += style.dim(when(w, e.time)) + "  " + e.text + "\n";

    if (w.hottest) {
        out += "\n" + style.bold(programsHeading(w, *w.hottest)) + "\n" +
               HeatTest::appTable(w.programs);
    }
    return out;
}

} // namespace History
