/*
 * Turns runs and samples into CSV rows and reads sample rows back. Writing makes each value a cell
 * and joins the cells in the order of the header, so the two must change together. Reading splits
 * a file at line feeds and a row into cells, then converts by position; a row with a wrong cell is
 * dropped whole. Names are made printable before quoting, which keeps a line feed in a name from
 * splitting its row.
 */
#include "FanCore/HeatTest/Csv.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace HeatTest {

namespace {

// An empty cell keeps a missing reading apart from a measured 0.
std::string cell(const std::optional<double>& value) {
    return value ? text::shortest(*value) : "";
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

// A name between double quotes, without any of its own.
std::string quoted(std::string_view name) {
    std::string text = text::printable(name);
    // Dropped, not doubled, so a name holding double quotes reads back without them.
    std::erase(text, '"');
    return "\"" + text + "\"";
}

// A cell that is written unquoted when it can be, as every cell the program
// makes is; quoted by the common CSV rule otherwise.
std::string plainCell(std::string_view value) {
    std::string text = text::printable(value);
    // A value such as a,b"c goes on to be written as "a,b""c".
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string joined(std::initializer_list<std::string> cells) {
    std::string row;
    bool first = true;
    for (const auto& c : cells) {
        if (!first) row += ',';
        row += c;
        first = false;
    }
    return row;
}

} // namespace

std::string csvRow(const RunResult& r) {
    // The plugged cell has three states: yes, no, and empty when it is not known.
    return joined({plainCell(r.spec.workload), std::string(modes::rawValue(r.spec.mode)),
                   text::shortest(r.spec.floor), std::to_string(r.spec.rep), text::isoUTC(r.start),
                   r.plugged ? yesNo(*r.plugged) : "", text::shortest(r.baseline),
                   text::shortest(r.idleWait), yesNo(r.idleReached), text::shortest(r.peak),
                   text::shortest(r.heatRate), cell(r.timeToHeavy), text::shortest(r.heavyPct),
                   text::shortest(r.meanRPM), text::shortest(r.maxRPM), text::shortest(r.opsPerSec),
                   text::shortest(r.slowdownPct), cell(r.slowdownTemp), cell(r.cooldown)});
}

std::string csvRow(std::string_view run, const TestSample& s) {
    // The first entry is taken as the top program without comparing watts, so the order of the
    // list matters.
    const AppHeat* top = s.apps.empty() ? nullptr : &s.apps.front();
    return joined({quoted(run), plainCell(s.phase), text::shortest(s.t), text::shortest(s.temp),
                   cell(s.cpuTemp), cell(s.gpuTemp), text::shortest(text::rounded(s.busy, 1)),
                   cell(s.gpu), std::to_string(s.pressure), text::shortest(s.rpm),
                   text::shortest(s.ops), top ? quoted(top->name) : "",
                   top ? text::shortest(top->watts) : ""});
}

std::vector<std::string> csvCells(std::string_view row) {
    // Starts with one cell, so an empty row gives one empty cell and a trailing comma adds an
    // empty last one.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        // Must be tested before the single quote below, which would otherwise end the cell. Inside
        // quotes, a""b becomes a"b and the second quote is skipped.
        if (c == '"' && quoted && i + 1 < row.size() && row[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::optional<LabelledSample> readSampleRow(std::string_view row) {
    const auto cells = csvCells(row);
    // The header line has thirteen cells too; it is rejected later, because its names are not
    // numbers.
    if (cells.size() != 13) return std::nullopt;
    // An empty cell is a valid absence and leaves ok alone; text that is not a number clears it.
    const auto optional = [](const std::string& cell, bool& ok) -> std::optional<double> {
        if (cell.empty()) return std::nullopt;
        const auto value = text::number(cell);
        ok = ok && value.has_value();
        return value;
    };
    const auto t = text::number(cells[2]), temp = text::number(cells[3]),
               busy = text::number(cells[6]), rpm = text::number(cells[9]),
               ops = text::number(cells[10]);
    const auto pressure = text::integer(cells[8]);
    // The range is checked here because pressure is narrowed to int further down.
    bool ok = t && temp && busy && rpm && ops && pressure && *pressure >= INT32_MIN &&
              *pressure <= INT32_MAX;
    LabelledSample out{cells[0], TestSample{.phase = cells[1]}};
    TestSample& s = out.sample;
    s.cpuTemp = optional(cells[4], ok);
    s.gpuTemp = optional(cells[5], ok);
    s.gpu = optional(cells[7], ok);
    // A program name needs readable watts beside it; watts without a name are ignored.
    if (!cells[11].empty()) {
        const auto watts = text::number(cells[12]);
        ok = ok && watts.has_value();
        if (watts) s.apps.push_back({cells[11], *watts, 0});
    }
    // The required values are dereferenced only after this, when they are known to be present.
    if (!ok) return std::nullopt;
    s.t = *t;
    s.temp = *temp;
    s.busy = *busy;
    s.pressure = static_cast<int>(*pressure);
    s.rpm = *rpm;
    s.ops = *ops;
    return out;
}

std::vector<LabelledSample> readSamplesCsv(std::string_view content) {
    std::vector<LabelledSample> rows;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        const std::string_view row = content.substr(0, end);
        // A last line without a line feed uses up the rest, which ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (auto sample = readSampleRow(row)) rows.push_back(std::move(*sample));
    }
    return rows;
}

} // namespace HeatTest
