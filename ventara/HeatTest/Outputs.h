#pragma once

#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/HeatTest/TestSample.h"
#include "ventara/HeatTest/TestConsole.h"

#include <string>
#include <vector>

/// Writes runs.csv, report.md, report.html and context.json into `dir`,
/// each replacing the whole file (failures are ignored), then prints a line
/// feed, the report and "report: " + dir + "/report.md". `traces` go with
/// `runs` one to one, for the plots of report.html.
void writeOutputs(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                  const HeatTest::Context& context, const std::string& dir,
                  const std::vector<HeatTest::RunTrace>& traces, TestConsole& console);
