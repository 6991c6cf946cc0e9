#pragma once

#include "FanCore/HeatTest/RunResult.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace HeatTest {

/// The medians of the runs of one workload under one setting (the medians of
/// HeatTest::median, rounded half away from zero where said).
struct SettingSummary {
    std::string workload{};
    /// RunSpec::setting of the runs.
    std::string setting{};
    /// The number of runs summarised.
    int runs = 0;
    /// Median opsPerSec, to 0.1.
    double ops = 0;
    /// (largest − smallest opsPerSec) ÷ their median × 100, to 0.1; 0 when the
    /// median is not above 0.
    double opsSpread = 0;
    /// Median peak, to 0.1.
    double peak = 0;
    /// Median meanRPM, whole.
    double rpm = 0;
    /// Median heavyPct and slowdownPct, to 0.1.
    double heavyPct = 0;
    double slowdownPct = 0;
    /// Median cooldown, unrounded, when every run has one.
    std::optional<double> cooldown{};
    /// Median heatRate, to 0.001.
    double heatRate = 0;
    /// Median of the slowdownTemps present, to 0.1; absent when none is.
    std::optional<double> slowdownTemp{};

    bool operator==(const SettingSummary&) const = default;
};

/// One summary per workload and setting (runs whose floors cut to the same
/// whole number share a setting), sorted by workload ascending, then by ops
/// descending; equal ones keep the order in which their first runs came.
std::vector<SettingSummary> summarize(const std::vector<RunResult>& runs);

/// The best summary of each workload that occurs: among the summaries without
/// heavy pressure (all of them when every one had some), those doing at least
/// (1 − bestTie) of the most work; of those the lowest rpm, then the most
/// work, then the first in the given order.
std::map<std::string, SettingSummary> best(const std::vector<SettingSummary>& summaries);

} // namespace HeatTest
