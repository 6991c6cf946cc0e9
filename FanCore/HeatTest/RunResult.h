#pragma once

#include "FanCore/HeatTest/RunSpec.h"
#include "FanCore/Text/Time.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The metrics of one finished run (HeatTest::metrics makes them). Made
/// memberwise; the optional fields are absent when the run did not show them.
struct RunResult {
    RunSpec spec{};
    /// When the load phase began.
    Instant start{};
    /// °C, the idle temperature before the load, to 0.1.
    double baseline = 0;
    /// Seconds spent waiting for idle, whole.
    double idleWait = 0;
    /// Whether the idle criterion was met within the wait limit.
    bool idleReached = false;
    /// °C, the highest temperature under load.
    double peak = 0;
    /// °C per second over the first 30 s of load, to 0.001.
    double heatRate = 0;
    /// Seconds into the load at the first sample at heavy pressure.
    std::optional<double> timeToHeavy{};
    /// Percent of the load samples at heavy pressure, to 0.1.
    double heavyPct = 0;
    /// Mean and highest fan speed under load, rpm (the mean whole).
    double meanRPM = 0;
    double maxRPM = 0;
    /// Mean thousands of work units per second under load, to 0.1.
    double opsPerSec = 0;
    /// Percent by which the work rate fell from the first to the last ten
    /// seconds, to 0.1; negative when it rose.
    double slowdownPct = 0;
    /// °C at which the work rate first fell clearly.
    std::optional<double> slowdownTemp{};
    /// Seconds after the load until the temperature was back near the
    /// baseline, within the limit.
    std::optional<double> cooldown{};
    /// On mains power at the end of the run; absent when unknown.
    std::optional<bool> plugged{};

    bool operator==(const RunResult&) const = default;
};

namespace HeatTest {

/// One line of runs.jsonl: the result as one-line JSON with sorted keys at
/// every level ("spec" an object, "start" in the form of text::isoUTC, absent
/// optionals left out) and a line feed. Empty when a number or the start is
/// not finite: such a result is not written.
std::string runsLine(const RunResult& result);

/// The result in one line of runs.jsonl (a final line feed is allowed).
/// Absent unless every required key is present with its type, "start" is in
/// the isoUTC form and the run's workload and setting read (runSpecFromJson).
/// An optional key that is missing, null or of another type reads as absent;
/// unknown keys are ignored.
std::optional<RunResult> readRunsLine(std::string_view line);

/// Every result of a runs.jsonl file in order: the content is split at line
/// feeds, empty pieces dropped, pieces that do not read skipped.
std::vector<RunResult> readRuns(std::string_view content);

} // namespace HeatTest
