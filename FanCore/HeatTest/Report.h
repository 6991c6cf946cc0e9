#pragma once

#include "FanCore/HeatTest/AppRanking.h"
#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <string>
#include <vector>

namespace HeatTest {

/// The Markdown text of report.md: the test's header, a warning when runs
/// started warm, the best setting per workload, every setting's medians, the
/// programs that heated the Mac apart from and during the workloads, every
/// run, and the closing notes. `runs` in the order they ran; `samples` of all
/// phases (their phase tells load from the rest). Names from the records are
/// written as text::markdownCell (text::markdownText outside tables).
std::string report(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                   const Context& context);

/// The ranking as a Markdown table with a rank column, ending in a line feed;
/// "No app energy seen (is the v3 daemon installed?).\n" when it is empty.
/// Names are written as text::markdownCell.
std::string appTable(const std::vector<RankedApp>& apps);

} // namespace HeatTest
