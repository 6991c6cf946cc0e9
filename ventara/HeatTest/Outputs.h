#pragma once

#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/HeatTest/TestSample.h"
#include "ventara/HeatTest/TestConsole.h"

#include <optional>
#include <string>
#include <vector>

/// The console line that names a file that could not be written:
/// "could not write " + path + ": " + why.
std::string notWritten(const std::string& path, const std::string& why);

/// Writes runs.csv, report.md, report.html and context.json into `dir`,
/// each replacing the whole file, then prints a line feed and the report,
/// a line for each file that could not be written (notWritten), and
/// "report: " + dir + "/report.md" when that one was. `traces` go with
/// `runs` one to one, for the plots of report.html. Answers whether every
/// file was written.
bool writeOutputs(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                  const HeatTest::Context& context, const std::string& dir,
                  const std::vector<HeatTest::RunTrace>& traces, TestConsole& console);
