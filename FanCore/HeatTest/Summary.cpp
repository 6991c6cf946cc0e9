/*
 * Condenses repeated test runs into one row of medians per workload and setting, then picks one
 * row for each workload. summarize splits the runs into groups, reduces each group with summary
 * and orders the rows; best takes such rows and decides on their already rounded figures. No state
 * is kept between calls.
 */
#include "FanCore/HeatTest/Summary.h"

#include "FanCore/HeatTest/Metrics.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <utility>

namespace HeatTest {

namespace {

// The result has one value per run, in run order. Optional fields go through present instead,
// whose result can be shorter or empty.
template <typename Field> std::vector<double> values(const std::vector<RunResult>& runs, Field f) {
    std::vector<double> out;
    out.reserve(runs.size());
    for (const auto& r : runs)
        out.push_back(f(r));
    return out;
}

// The values of the runs that have one.
std::vector<double> present(const std::vector<RunResult>& runs,
                            std::optional<double> RunResult::*field) {
    std::vector<double> out;
    for (const auto& r : runs) {
        if (r.*field) out.push_back(*(r.*field));
    }
    return out;
}

// The group must hold at least one run, since the first one gives the workload and setting for
// all. Each median is taken on its own, so the figures of one summary need not come from the same
// run.
SettingSummary summary(const std::vector<RunResult>& group) {
    const auto& first = group.front().spec;
    SettingSummary s{.workload = first.workload,
                     .setting = first.setting(),
                     .runs = static_cast<int>(group.size())};
    const auto ops = values(group, [](const auto& r) { return r.opsPerSec; });
    const double opsMedian = median(ops);
    s.ops = text::rounded(opsMedian, 1);
    // Uses the unrounded median: runs of 100 and 110 give 10 / 105 × 100 = 9.52, stored as 9.5.
    // The condition also keeps a zero median from being divided by.
    if (opsMedian > 0) {
        const auto [least, most] = std::minmax_element(ops.begin(), ops.end());
        s.opsSpread = text::rounded((*most - *least) / opsMedian * 100, 1);
    }
    s.peak = text::rounded(median(values(group, [](const auto& r) { return r.peak; })), 1);
    s.rpm = text::rounded(median(values(group, [](const auto& r) { return r.meanRPM; })), 0);
    s.heavyPct = text::rounded(median(values(group, [](const auto& r) { return r.heavyPct; })), 1);
    s.slowdownPct =
        text::rounded(median(values(group, [](const auto& r) { return r.slowdownPct; })), 1);
    const auto cooldowns = present(group, &RunResult::cooldown);
    if (cooldowns.size() == group.size()) s.cooldown = median(cooldowns);
    s.heatRate = text::rounded(median(values(group, [](const auto& r) { return r.heatRate; })), 3);
    const auto slowdownTemps = present(group, &RunResult::slowdownTemp);
    if (!slowdownTemps.empty()) s.slowdownTemp = text::rounded(median(slowdownTemps), 1);
    return s;
}

} // namespace

std::vector<SettingSummary> summarize(const std::vector<RunResult>& runs) {
    // Groups in the order their first runs came; the key is the pair, so no
    // workload name can join two groups.
    std::vector<std::vector<RunResult>> groups;
    std::map<std::pair<std::string, std::string>, size_t> index;
    for (const auto& r : runs) {
        // groups.size() is the index a new group will get, and try_emplace stores it only for a
        // pair not seen before. The group must then be appended at once, or the stored indexes and
        // the groups fall out of step.
        const auto [at, added] =
            index.try_emplace({r.spec.workload, r.spec.setting()}, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(r);
    }
    std::vector<SettingSummary> summaries;
    summaries.reserve(groups.size());
    for (const auto& group : groups)
        summaries.push_back(summary(group));
    // Rounded ops are compared, so 100.04 and 100.01 both count as 100 and keep their order, which
    // needs the stable sort.
    std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
        if (a.workload != b.workload) return a.workload < b.workload;
        return a.ops > b.ops;
    });
    return summaries;
}

std::map<std::string, SettingSummary> best(const std::vector<SettingSummary>& summaries) {
    // These pointers lead into `summaries`; the picks are copied before they are returned.
    std::map<std::string, std::vector<const SettingSummary*>> byWorkload;
    for (const auto& s : summaries)
        byWorkload[s.workload].push_back(&s);

    std::map<std::string, SettingSummary> chosen;
    for (const auto& [workload, all] : byWorkload) {
        std::vector<const SettingSummary*> candidates;
        std::copy_if(all.begin(), all.end(), std::back_inserter(candidates),
                     [](const auto* s) { return s->heavyPct == 0; });
        if (candidates.empty()) candidates = all;
        double top = candidates.front()->ops;
        for (const auto* s : candidates)
            top = std::max(top, s->ops);
        const SettingSummary* pick = nullptr;
        for (const auto* s : candidates) {
            // With a margin of 2 % and a top of 100, 98 stays in and 97.9 drops out. The negated
            // comparison also skips a candidate when either side is NaN.
            if (!(s->ops >= top * (1 - bestTie))) continue;
            if (!pick || s->rpm < pick->rpm || (s->rpm == pick->rpm && s->ops > pick->ops))
                pick = s;
        }
        // With NaN figures no candidate may qualify; the first one stands in.
        chosen.emplace(workload, pick ? *pick : *candidates.front());
    }
    return chosen;
}

} // namespace HeatTest
