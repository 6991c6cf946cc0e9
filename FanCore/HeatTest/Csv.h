#pragma once

#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <string>
#include <string_view>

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

} // namespace HeatTest
