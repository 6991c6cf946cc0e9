/*
 * Turns the prepared report content into Markdown. Figures, rankings and notes are worked out
 * beforehand by reportContent; here the parts are joined in reading order, with the blank lines
 * that Markdown needs between blocks. Text is escaped at this point and not earlier, because the
 * content is kept unescaped for each output form to treat in its own way.
 */
#include "FanCore/HeatTest/Report.h"

#include "FanCore/HeatTest/ReportContent.h"
#include "FanCore/Text/Printable.h"

namespace HeatTest {

namespace {

std::string markdownTable(const Table& table) {
    std::string text = "|";
    std::string rule = "|";
    for (const auto& title : table.header) {
        text += " " + title + " |";
        rule += "---|";
    }
    text += "\n" + rule + "\n";
    for (const auto& row : table.rows) {
        text += "|";
        for (const auto& cell : row) {
            // Escaping comes before the bold markers are added, so the markers stay Markdown while
            // the cell's text is escaped.
            const std::string escaped = cell.own ? cell.text : text::markdownCell(cell.text);
            text += " " + (cell.strong ? "**" + escaped + "**" : escaped) + " |";
        }
        text += "\n";
    }
    return text;
}

// A ranking's table, or the line that says there was none.
std::string appsMarkdown(const Table& table) {
    // A ranking without rows would otherwise print as a bare header.
    if (table.rows.empty()) return std::string(noAppEnergy) + "\n";
    return markdownTable(table);
}

std::string line(std::string_view text) {
    return std::string(text) + "\n";
}

} // namespace

std::string appTable(const std::vector<RankedApp>& apps) {
    return appsMarkdown(appsTable(apps));
}

std::string report(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                   const Context& context) {
    const ReportContent c = reportContent(runs, samples, context);
    std::string text = "# " + line(reportTitle) + "\n";
    text += text::markdownText(c.facts) + "\n\n";
    // The lead and the rest are escaped separately, so the ** around the lead keep their meaning.
    if (c.warning) {
        text += "**" + text::markdownText(c.warning->first) + "**" +
                text::markdownText(c.warning->second) + "\n\n";
    }
    text += "## " + line(bestHeading) + "\n" + line(bestRule) + "\n" + markdownTable(c.best);
    text += "\n## " + line(everyHeading) + "\n" + markdownTable(c.everySetting);
    text += "\n## " + line(appsHeading) + "\n" + line(appsApartIntro) + "\n" +
            appsMarkdown(c.appsApart);
    text += "\n" + line(appsDuringIntro) + "\n" + appsMarkdown(c.appsDuring);
    text += "\n## " + line(runsHeading) + "\n" + markdownTable(c.runs);
    // The backslash makes the asterisk literal, matching the mark on the baselines; the note's
    // text starts with its own space.
    if (c.notIdleNote) text += "\n\\*" + line(notIdleNote);
    if (c.fewRepeats) {
        text += "\n" + std::string(fewRepeatsBefore) + "`" + std::string(fewRepeatsOption) + "`" +
                line(fewRepeatsAfter);
    }
    text += "\n" + line(filesNote);
    return text;
}

} // namespace HeatTest
