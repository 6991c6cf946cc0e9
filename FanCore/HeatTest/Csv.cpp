#include "FanCore/HeatTest/Csv.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <initializer_list>

namespace HeatTest {

namespace {

std::string cell(const std::optional<double>& value) {
    return value ? text::shortest(*value) : "";
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

// A name between double quotes, without any of its own.
std::string quoted(std::string_view name) {
    std::string text = text::printable(name);
    std::erase(text, '"');
    return "\"" + text + "\"";
}

// A cell that is written unquoted when it can be, as every cell the program
// makes is; quoted by the common CSV rule otherwise.
std::string plainCell(std::string_view value) {
    std::string text = text::printable(value);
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
    return joined({plainCell(r.spec.workload), std::string(modes::rawValue(r.spec.mode)),
                   text::shortest(r.spec.floor), std::to_string(r.spec.rep), text::isoUTC(r.start),
                   r.plugged ? yesNo(*r.plugged) : "", text::shortest(r.baseline),
                   text::shortest(r.idleWait), yesNo(r.idleReached), text::shortest(r.peak),
                   text::shortest(r.heatRate), cell(r.timeToHeavy), text::shortest(r.heavyPct),
                   text::shortest(r.meanRPM), text::shortest(r.maxRPM), text::shortest(r.opsPerSec),
                   text::shortest(r.slowdownPct), cell(r.slowdownTemp), cell(r.cooldown)});
}

std::string csvRow(std::string_view run, const TestSample& s) {
    const AppHeat* top = s.apps.empty() ? nullptr : &s.apps.front();
    return joined({quoted(run), plainCell(s.phase), text::shortest(s.t), text::shortest(s.temp),
                   cell(s.cpuTemp), cell(s.gpuTemp), text::shortest(text::rounded(s.busy, 1)),
                   cell(s.gpu), std::to_string(s.pressure), text::shortest(s.rpm),
                   text::shortest(s.ops), top ? quoted(top->name) : "",
                   top ? text::shortest(top->watts) : ""});
}

} // namespace HeatTest
