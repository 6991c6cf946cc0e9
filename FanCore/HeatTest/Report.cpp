#include "FanCore/HeatTest/Report.h"

#include "FanCore/HeatTest/AppRanking.h"
#include "FanCore/HeatTest/Summary.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <set>

namespace HeatTest {

namespace {

std::string orLimit(const std::optional<double>& cooldown, const char* unit) {
    return cooldown ? text::whole(*cooldown) + unit : "> limit";
}

std::string power(const std::vector<RunResult>& runs) {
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
        if ((s.phase == "load") == load) sums.add(s.apps);
    }
    return sums;
}

std::string warning(size_t notIdle, size_t runs, const std::vector<TestSample>& samples) {
    std::string busiest;
    for (const auto& app : appSums(samples, false).ranked(3)) {
        busiest += (busiest.empty() ? " (busiest: " : ", ") + text::printable(app.name) + " " +
                   text::whole(text::rounded(app.cpu, 0)) + " % CPU";
    }
    if (!busiest.empty()) busiest += ")";
    return "**Warning: the Mac never went idle before " + std::to_string(notIdle) + " of " +
           std::to_string(runs) + " runs**" + busiest +
           ". Baselines and cool-down times for those runs are measured from a warm start, so "
           "they are not comparable; rerun when other work has stopped.\n\n";
}

std::string bestTable(const std::vector<SettingSummary>& summaries) {
    std::string text =
        "## Best setting per workload\n\n"
        "Best = no heavy thermal pressure (where throttling starts), then most work done (ties "
        "within 2 %), then the quietest fans.\n\n"
        "| workload | best setting | work (ops/s) | peak °C (best temp) | fan rpm | slowdown "
        "starts at | time to cool |\n"
        "|---|---|---|---|---|---|---|\n";
    for (const auto& [workload, s] : best(summaries)) {
        std::optional<double> slowest;
        for (const auto& other : summaries) {
            if (other.workload == workload && other.slowdownTemp &&
                (!slowest || *other.slowdownTemp < *slowest)) {
                slowest = other.slowdownTemp;
            }
        }
        text += "| " + text::markdownCell(workload) + " | **" + text::markdownCell(s.setting) +
                "** | " + text::format("%.1f | %.1f | ", s.ops, s.peak) + text::whole(s.rpm) +
                " | " + (slowest ? text::format("%.1f °C", *slowest) : "no slowdown seen") + " | " +
                orLimit(s.cooldown, " s") + " |\n";
    }
    return text;
}

std::string everySettingTable(const std::vector<SettingSummary>& summaries) {
    std::string text = "\n## Every setting (median of repeats; spread = (max − min) / median)\n\n"
                       "| workload | setting | runs | ops/s | spread % | peak °C | heat-up °C/s | "
                       "heavy % | slowdown % | slowdown at °C | mean rpm | cool-down s |\n"
                       "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& s : summaries) {
        text += "| " + text::markdownCell(s.workload) + " | " + text::markdownCell(s.setting) +
                " | " + std::to_string(s.runs) + " | " +
                text::format("%.1f | %.1f | %.1f | %.3f | %.1f | %.1f | ", s.ops, s.opsSpread,
                             s.peak, s.heatRate, s.heavyPct, s.slowdownPct) +
                (s.slowdownTemp ? text::format("%.1f", *s.slowdownTemp) : "–") + " | " +
                text::whole(s.rpm) + " | " + orLimit(s.cooldown, "") + " |\n";
    }
    return text;
}

std::string runsTable(const std::vector<RunResult>& runs) {
    std::string text =
        "\n## Runs\n\n"
        "| # | workload | setting | rep | baseline °C | idle wait s | peak °C | first "
        "heavy s | ops/s | cool-down s |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& r = runs[i];
        text += "| " + std::to_string(i + 1) + " | " + text::markdownCell(r.spec.workload) + " | " +
                text::markdownCell(r.spec.setting()) + " | " + std::to_string(r.spec.rep) + " | " +
                text::format("%.1f", r.baseline) + (r.idleReached ? "" : "*") + " | " +
                text::whole(r.idleWait) + " | " + text::format("%.1f", r.peak) + " | " +
                (r.timeToHeavy ? text::whole(*r.timeToHeavy) : "never") + " | " +
                text::format("%.1f", r.opsPerSec) + " | " + orLimit(r.cooldown, "") + " |\n";
    }
    return text;
}

} // namespace

std::string report(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                   const Context& context) {
    const auto summaries = summarize(runs);
    const size_t n = runs.size();
    const auto notIdle = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [](const auto& r) { return !r.idleReached; }));

    std::string text = "# Heat test report\n\n";
    text += "Mac " + text::printable(context.model) + ", started " + text::isoUTC(context.started) +
            ", " + std::to_string(n) + " runs of " + std::to_string(context.seconds) +
            " s, order shuffled (seed " + std::to_string(context.seed) +
            "). Power: " + power(runs) +
            ". Room: " + (context.room ? text::format("%.1f °C", *context.room) : "not given") +
            ".\n\n";
    if (notIdle > 0) text += warning(notIdle, n, samples);
    text += bestTable(summaries);
    text += everySettingTable(summaries);
    text += "\n## Apps causing heat\n\n"
            "While idle and cooling down (what heats the Mac besides the test):\n\n" +
            appTable(appSums(samples, false).ranked(10));
    text += "\nDuring the workloads (ventara is the test itself):\n\n" +
            appTable(appSums(samples, true).ranked(10));
    text += runsTable(runs);
    if (notIdle > 0) {
        text += "\n\\* idle not reached within the wait limit; baseline is the temperature when "
                "the run started.\n";
    }
    if (n < 3 * summaries.size()) {
        text += "\nFewer than 3 repeats per setting: medians are indicative only; run with "
                "`--repeats 3` or more for firm results.\n";
    }
    text += "\nFiles: runs.csv (one row per run), samples.csv (one row per second), runs.jsonl "
            "(raw).\n";
    return text;
}

} // namespace HeatTest
