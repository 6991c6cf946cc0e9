/*
 * Works out what the heat test report says, independent of its output form. Runs are first
 * condensed into one summary per setting, which feeds the best-setting and every-setting tables,
 * while the run table reads the raw results. Samples are split by phase into load and everything
 * else to rank programs during and apart from the workloads. Numbers become text here, but nothing
 * is escaped: cells carry flags that tell the writer how to treat them.
 */
#include "FanCore/HeatTest/ReportContent.h"

#include "FanCore/HeatTest/Summary.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <set>

namespace HeatTest {

namespace {

// An empty cooldown becomes "> limit". That cell is marked as the report's own words, so the
// Markdown writer leaves its > as it is instead of turning it into a reference.
Cell orLimit(const std::optional<double>& cooldown, const char* unit) {
    if (cooldown) return {text::whole(*cooldown) + unit};
    return {"> limit", false, true};
}

std::string power(const std::vector<RunResult>& runs) {
    // A set of bool holds at most two values, so its size tells the cases apart: two means both
    // states occurred, none means no run knew its state. Runs without a value are ignored, so
    // true, true and unknown still gives "plugged in".
    std::set<bool> seen;
    for (const auto& r : runs) {
        if (r.plugged) seen.insert(*r.plugged);
    }
    if (seen.size() == 2) return "mixed";
    if (seen.empty()) return "unknown";
    return *seen.begin() ? "plugged in" : "battery";
}

// The programs of the samples whose phase is (or is not) "load".
AppHeatSums appSums(const std::vector<TestSample>& samples, bool load) {
    AppHeatSums sums;
    for (const auto& s : samples) {
        // Comparing the two booleans lets one loop serve both halves: with load false, "idle" and
        // "cool" samples are both taken, as is any other phase that is not "load".
        if ((s.phase == "load") == load) sums.add(s.apps);
    }
    return sums;
}

std::pair<std::string, std::string> warning(size_t notIdle, size_t runs,
                                            const std::vector<TestSample>& samples) {
    std::string busiest;
    // Load samples are left out because the warning is about what kept the Mac busy besides the
    // test. With no programs ranked, busiest stays empty and no parenthesis is opened or closed.
    for (const auto& app : appSums(samples, false).ranked(3)) {
        busiest += (busiest.empty() ? " (busiest: " : ", ") + app.name + " " +
                   text::whole(text::rounded(app.cpu, 0)) + " % CPU";
    }
    if (!busiest.empty()) busiest += ")";
    return {"Warning: the Mac never went idle before " + std::to_string(notIdle) + " of " +
                std::to_string(runs) + " runs",
            busiest +
                ". Baselines and cool-down times for those runs are measured from a warm start, "
                "so they are not comparable; rerun when other work has stopped."};
}

Table bestTable(const std::vector<SettingSummary>& summaries) {
    Table table{{"workload", "best setting", "work (ops/s)", "peak °C (best temp)", "fan rpm",
                 "slowdown starts at", "time to cool"}};
    for (const auto& [workload, s] : best(summaries)) {
        // Despite its name this holds the lowest slowdown temperature among all settings of the
        // workload, not just the best one. The best setting may never have slowed down, and the
        // column should still say where slowdown begins: with balanced at none and quiet at 82.3,
        // balanced's row shows 82.3.
        std::optional<double> slowest;
        for (const auto& other : summaries) {
            if (other.workload == workload && other.slowdownTemp &&
                (!slowest || *other.slowdownTemp < *slowest)) {
                slowest = other.slowdownTemp;
            }
        }
        table.rows.push_back({{workload},
                              {s.setting, true},
                              {text::format("%.1f", s.ops)},
                              {text::format("%.1f", s.peak)},
                              {text::whole(s.rpm)},
                              {slowest ? text::format("%.1f °C", *slowest) : "no slowdown seen"},
                              orLimit(s.cooldown, " s")});
    }
    return table;
}

Table everySettingTable(const std::vector<SettingSummary>& summaries) {
    Table table{{"workload", "setting", "runs", "ops/s", "spread %", "peak °C", "heat-up °C/s",
                 "heavy %", "slowdown %", "slowdown at °C", "mean rpm", "cool-down s"}};
    for (const auto& s : summaries) {
        table.rows.push_back({{s.workload},
                              {s.setting},
                              {std::to_string(s.runs)},
                              {text::format("%.1f", s.ops)},
                              {text::format("%.1f", s.opsSpread)},
                              {text::format("%.1f", s.peak)},
                              {text::format("%.3f", s.heatRate)},
                              {text::format("%.1f", s.heavyPct)},
                              {text::format("%.1f", s.slowdownPct)},
                              {s.slowdownTemp ? text::format("%.1f", *s.slowdownTemp) : "–"},
                              {text::whole(s.rpm)},
                              orLimit(s.cooldown, "")});
    }
    return table;
}

Table runsTable(const std::vector<RunResult>& runs) {
    Table table{{"#", "workload", "setting", "rep", "baseline °C", "idle wait s", "peak °C",
                 "first heavy s", "ops/s", "cool-down s"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& r = runs[i];
        // Numbered by position, so the caller must pass the runs in the order they ran. The
        // asterisk on the baseline refers to the footnote that notIdleNote switches on; both
        // depend on idleReached and must change together.
        table.rows.push_back({{std::to_string(i + 1)},
                              {r.spec.workload},
                              {r.spec.setting()},
                              {std::to_string(r.spec.rep)},
                              {text::format("%.1f", r.baseline) + (r.idleReached ? "" : "*")},
                              {text::whole(r.idleWait)},
                              {text::format("%.1f", r.peak)},
                              {r.timeToHeavy ? text::whole(*r.timeToHeavy) : "never"},
                              {text::format("%.1f", r.opsPerSec)},
                              orLimit(r.cooldown, "")});
    }
    return table;
}

} // namespace

Table appsTable(const std::vector<RankedApp>& apps) {
    Table table{{"rank", "app", "mean W", "mean CPU %", "share of app energy %"}};
    for (size_t i = 0; i < apps.size(); ++i) {
        const auto& app = apps[i];
        table.rows.push_back({{std::to_string(i + 1)},
                              {app.name},
                              {text::format("%.2f", app.watts)},
                              {text::format("%.1f", app.cpu)},
                              {text::format("%.1f", app.share)}});
    }
    return table;
}

ReportContent reportContent(const std::vector<RunResult>& runs,
                            const std::vector<TestSample>& samples, const Context& context) {
    // Both settings tables use this one result, so their figures agree.
    const auto summaries = summarize(runs);
    const size_t n = runs.size();
    const auto notIdle = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [](const auto& r) { return !r.idleReached; }));

    ReportContent content;
    content.facts =
        "Mac " + context.model + ", started " + text::isoUTC(context.started) + ", " +
        std::to_string(n) + " runs of " + std::to_string(context.seconds) +
        " s, order shuffled (seed " + std::to_string(context.seed) + "). Power: " + power(runs) +
        ". Room: " + (context.room ? text::format("%.1f °C", *context.room) : "not given") + ".";
    // Needs notIdle above zero, the same condition as the footnote below, so the warning, the
    // asterisks and the footnote appear together or not at all.
    if (notIdle > 0) content.warning = warning(notIdle, n, samples);
    content.best = bestTable(summaries);
    content.everySetting = everySettingTable(summaries);
    content.appsApart = appsTable(appSums(samples, false).ranked(10));
    content.appsDuring = appsTable(appSums(samples, true).ranked(10));
    content.runs = runsTable(runs);
    content.notIdleNote = notIdle > 0;
    // Compares totals: two settings need 6 runs, so 5 runs set the flag and 6 do not.
    content.fewRepeats = n < 3 * summaries.size();
    return content;
}

} // namespace HeatTest
