#pragma once

#include "ventara/HeatTest/TestConsole.h"
#include "ventara/HeatTest/TestPlaces.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// `report [dir]`: rebuilds the results of the test in `dir` (as typed), or
/// of the latest test in the user's tests folder, from its runs.jsonl, its
/// context.json and the fan service's log of the test's seconds (each run's
/// own, RunTrace's recordsOfRuns); samples.csv and runs.jsonl stay as they
/// are. Without runs.jsonl, or without a line that reads, it ends through
/// fail() with status 1. `model` names this Mac where context.json does not.
/// Answers 0, or 1 when a file could not be written.
int rebuildReport(const std::optional<std::string>& dir, const TestPlaces& places,
                  const std::function<std::string()>& model, TestConsole& console);

/// `report [dir]` for the user running the program; answers its status.
int reportCommand(const std::vector<std::string>& args);
