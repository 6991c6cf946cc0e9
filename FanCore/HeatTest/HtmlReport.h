#pragma once

#include "FanCore/HeatTest/AppRanking.h"
#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/HeatTest/TestSample.h"

#include <string>
#include <string_view>
#include <vector>

namespace HeatTest {

/// report.html: the report as one self-contained page (inline SVG and
/// style, no script, nothing fetched from elsewhere; readable offline and
/// printable). It holds the tables of report.md and, for each workload, the
/// chip temperature and the fan speed of every run over its idle wait, load
/// and cool-down, one colour per setting, and the work done against the peak
/// temperature per setting. `traces` go with `runs` one to one; a run without
/// one is left out of the time plots. Every text from the records is escaped.
std::string htmlReport(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                       const Context& context, const std::vector<RunTrace>& traces);

/// The reports' style sheet, for other pages drawn with Chart.
std::string_view pageStyle();

/// The program ranking as the report's HTML table, or its note that no
/// program drew energy.
std::string appTableHtml(const std::vector<RankedApp>& apps);

} // namespace HeatTest
