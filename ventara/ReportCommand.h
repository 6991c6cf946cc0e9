#pragma once

#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/HeatTest/TestSample.h"
#include "ventara/TestConsole.h"
#include "ventara/TestRunner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Writes runs.csv, report.md, report.html and context.json into `dir`,
/// each replacing the whole file (failures are ignored), then prints a line
/// feed, the report and "report: " + dir + "/report.md". `traces` go with
/// `runs` one to one, for the plots of report.html.
void writeOutputs(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                  const HeatTest::Context& context, const std::string& dir,
                  const std::vector<HeatTest::RunTrace>& traces, TestConsole& console);

/// `report [dir]`: rebuilds the results of the test in `dir` (as typed), or
/// of the latest test in the user's tests folder, from its runs.jsonl, its
/// context.json and the fan service's log of the test's seconds; samples.csv
/// and runs.jsonl stay as they are. Without runs.jsonl, or without a line
/// that reads, it ends through fail() with status 1. `model` names this Mac
/// where context.json does not.
void rebuildReport(const std::optional<std::string>& dir, const TestPlaces& places,
                   const std::function<std::string()>& model, TestConsole& console);

/// `report [dir]` for the user running the program; answers 0.
int reportCommand(const std::vector<std::string>& args);
