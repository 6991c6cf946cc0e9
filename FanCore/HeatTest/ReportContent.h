#pragma once

#include "FanCore/HeatTest/AppRanking.h"
#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the heat test's report says, worked out once for its two forms:
// report.md (Report.h) and report.html (HtmlReport.h). Texts are kept as they
// are; each form escapes them for itself.
namespace HeatTest {

/// A cell of a report table; a strong one stands out (bold). The report's
/// own words (own) need no escaping in Markdown, where a reader of the
/// printed report would see the references; text from the records always
/// does.
struct Cell {
    std::string text{};
    bool strong = false;
    bool own = false;

    bool operator==(const Cell&) const = default;
};

/// A table of the report: its column titles and its rows.
struct Table {
    std::vector<std::string> header{};
    std::vector<std::vector<Cell>> rows{};
};

/// The parts of one report, in their order.
struct ReportContent {
    /// "Mac …, started …, N runs of S s, order shuffled (seed …). Power: ….
    /// Room: …."
    std::string facts{};
    /// When some runs started warm: the warning's lead, which stands out,
    /// and the rest of its paragraph.
    std::optional<std::pair<std::string, std::string>> warning{};
    Table best{};
    Table everySetting{};
    /// The programs apart from and during the workloads; no rows when none
    /// drew energy.
    Table appsApart{};
    Table appsDuring{};
    Table runs{};
    /// Some run's baseline carries the asterisk of the footnote.
    bool notIdleNote = false;
    /// Fewer than 3 runs per setting.
    bool fewRepeats = false;
};

/// The content of the report over `runs` in the order they ran, `samples` of
/// all phases (their phase tells load from the rest) and `context`.
ReportContent reportContent(const std::vector<RunResult>& runs,
                            const std::vector<TestSample>& samples, const Context& context);

/// The ranking as a table with a rank column.
Table appsTable(const std::vector<RankedApp>& apps);

// The report's fixed texts.
inline constexpr std::string_view reportTitle = "Heat test report";
inline constexpr std::string_view bestHeading = "Best setting per workload";
inline constexpr std::string_view bestRule =
    "Best = no heavy thermal pressure (where throttling starts), then most work done (ties "
    "within 2 %), then the quietest fans.";
inline constexpr std::string_view everyHeading =
    "Every setting (median of repeats; spread = (max − min) / median)";
inline constexpr std::string_view appsHeading = "Apps causing heat";
inline constexpr std::string_view appsApartIntro =
    "While idle and cooling down (what heats the Mac besides the test):";
inline constexpr std::string_view appsDuringIntro =
    "During the workloads (ventara is the test itself):";
inline constexpr std::string_view noAppEnergy = "No app energy seen (is the v3 daemon installed?).";
inline constexpr std::string_view runsHeading = "Runs";
/// Follows the asterisk of a baseline measured from a warm start.
inline constexpr std::string_view notIdleNote =
    " idle not reached within the wait limit; baseline is the temperature when the run started.";
/// The note on few repeats, around the option it names.
inline constexpr std::string_view fewRepeatsBefore =
    "Fewer than 3 repeats per setting: medians are indicative only; run with ";
inline constexpr std::string_view fewRepeatsOption = "--repeats 3";
inline constexpr std::string_view fewRepeatsAfter = " or more for firm results.";
inline constexpr std::string_view filesNote =
    "Files: runs.csv (one row per run), samples.csv (one row per second), runs.jsonl (raw).";

} // namespace HeatTest
