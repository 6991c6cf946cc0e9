#pragma once

#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rows of runs.csv and samples.csv. Numbers are written as
// text::shortest (30.0, 41.25), times as text::isoUTC, booleans as yes or
// no, absent values as empty cells. Rows carry no line feed; the writer adds
// one after each, as after the header.
namespace HeatTest {

/// The header line of runs.csv.
inline constexpr std::string_view runsHeader =
    "workload,mode,floor,repeat,start,plugged,baseline_c,idle_wait_s,idle_reached,peak_c,"
    "heat_rate_c_per_s,time_to_heavy_s,heavy_pct,mean_rpm,max_rpm,ops_per_s,slowdown_pct,"
    "slowdown_temp_c,cooldown_s";

/// The header line of samples.csv.
inline constexpr std::string_view samplesHeader =
    "run,phase,t_s,temp_c,cpu_c,gpu_c,cpu_busy_pct,gpu_busy_pct,pressure,rpm,ops,top_app,top_app_w";

/// One runs.csv row: the nineteen cells of the header, unquoted. A workload
/// name that a hand-edited runs.jsonl gave a comma, a double quote or a
/// control character is written printable and quoted, so the row keeps its
/// cells.
std::string csvRow(const RunResult& result);

/// One samples.csv row of the run labelled `run`: the label and the top
/// program's name are quoted, with double quotes removed and control
/// characters written out (text::printable), so no name splits the row;
/// busy is rounded to 0.1.
std::string csvRow(std::string_view run, const TestSample& sample);

/// The cells of one row by the common CSV rule: double quotes group a cell,
/// and "" inside them is one double quote.
std::vector<std::string> csvCells(std::string_view row);

/// One row of samples.csv read back: the run's label and the sample, whose
/// apps hold the top program alone (its watts; CPU 0). Absent unless the row
/// has the thirteen cells with numbers where numbers belong.
struct LabelledSample {
    std::string run;
    TestSample sample;
};
std::optional<LabelledSample> readSampleRow(std::string_view row);

/// Every row of a samples.csv file that reads, in order; the header and
/// rows that do not read are skipped.
std::vector<LabelledSample> readSamplesCsv(std::string_view content);

} // namespace HeatTest
