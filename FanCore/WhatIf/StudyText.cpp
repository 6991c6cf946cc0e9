/*
 * Lays a study out as plain text. studyText puts the header first, then a table built as rows of
 * strings so that column widths can be measured before anything is padded, then the notes.
 * studyHeader and studyNotes stand apart because the HTML page uses them too.
 */
#include "FanCore/WhatIf/StudyText.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <cmath>

namespace WhatIf {

namespace {

// A setting's name in the table.
constexpr size_t nameShown = 48;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "peak °C" is 8 bytes but 7
// wide. Padding by bytes would shift the columns after a degree sign or a dash.
size_t width(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The comparison comes first because the sizes are unsigned: a text wider than `to` would
// otherwise wrap round to a huge count.
std::string padded(const std::string& text, size_t to) {
    return text + std::string(to > width(text) ? to - width(text) : 0, ' ');
}

std::string heavyText(const Figures& f) {
    return f.heavy ? std::to_string(*f.heavy) : "–";
}

// The figures in the order of the headings in studyText, less the leading name column.
std::vector<std::string> cells(const Figures& f) {
    return {text::format("%.1f", f.peak), text::format("%.1f", f.mean), heavyText(f),
            text::format("%.0f", f.meanFans), std::to_string(f.fansHigh)};
}

// Whole hours lose their decimals: 24 gives "24", 0.5 gives "0.5".
std::string hoursText(double hours) {
    return hours == std::floor(hours) ? text::whole(hours) : text::format("%.1f", hours);
}

} // namespace

// The first two notes are there for any study; the others depend on what the log held. Warnings
// come last, one for each setting above the limit, in the order of the settings.
std::vector<std::string> studyNotes(const Study& s) {
    std::vector<std::string> notes;
    notes.push_back("[…] = the model's own figure for what really ran: its error on your data.");
    std::string how = "What really ran is replayed with each second's logged mode and your "
                      "settings' floor " +
                      text::whole(s.user.floor) + " % and boost " +
                      (s.user.loadBoost ? "on" : "off");
    if (s.customSeconds > 0) how += " and custom curve " + text::printable(s.user.customCurve, 40);
    notes.push_back(how + ", which the log does not keep.");
    if (s.unsteered > 0) {
        notes.push_back(std::to_string(s.unsteered) +
                        " s in which the fans were left to macOS are replayed with their logged "
                        "speed; each setting tried steers them there too.");
    }
    if (!s.learnt.heavyFrom) {
        notes.push_back("Heavy pressure never showed in the log, so the model cannot tell where "
                        "it starts: its seconds show as –.");
    }
    // Half a degree beyond the log's hottest second and the model's own peak
    // for what ran, so that neither a hair nor the model's error alone
    // raises a warning.
    const double known = std::max(s.learnt.hottestLogged, s.modelledFigures.peak) + 0.5;
    for (const Outcome& o : s.outcomes) {
        if (o.figures.peak > known) {
            notes.push_back("warning: " + text::printable(o.setting.name, nameShown) +
                            " would run the chip to " + text::format("%.1f", o.figures.peak) +
                            " °C, hotter than anything in the log (" +
                            text::format("%.1f", s.learnt.hottestLogged) +
                            " °C): the model extrapolates there.");
        }
    }
    return notes;
}

std::string studyHeader(const Study& s) {
    return "What if, last " + hoursText(s.hours) + " h: " + std::to_string(s.seconds) +
           " s of log in " + std::to_string(s.pieces) +
           (s.pieces == 1 ? " piece" : " pieces (gaps skipped)") + "; the model's error " +
           text::format("%.1f", s.learnt.errorRMS) + " °C RMS, " +
           text::format("%.1f", s.learnt.errorWorst) + " °C at worst";
}

std::string studyText(const Study& s) {
    std::string out = studyHeader(s) + "\n\n";

    std::vector<std::vector<std::string>> rows;
    rows.push_back({"setting", "peak °C", "mean °C", "heavy s", "mean fan %", "fans > 80 % s"});
    auto real = cells(s.realFigures);
    real.insert(real.begin(), "what really ran");
    rows.push_back(real);
    const auto modelled = cells(s.modelledFigures);
    for (const Outcome& o : s.outcomes) {
        auto row = cells(o.figures);
        // Done before the name is inserted, while both rows still hold figures alone and index i
        // means the same column in each.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] += " [" + modelled[i] + "]";
        row.insert(row.begin(), text::printable(o.setting.name, nameShown));
        rows.push_back(row);
    }
    // Widths are taken after the brackets are added, over all rows including the headings.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        // Two spaces part the columns; the last one is left unpadded so that no line ends in
        // blanks.
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
        out += line + "\n";
    }
    out += "\n";
    for (const auto& note : studyNotes(s))
        out += note + "\n";
    return out;
}

} // namespace WhatIf
