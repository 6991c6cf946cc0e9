#pragma once

#include "FanCore/Control/Settings.h"
#include "FanCore/Shared/FileSystem.h"

#include <optional>
#include <string>

/// Carries settings and heat-test results over from the earlier release's
/// support folder and decides which settings the fan service starts with.
namespace Migration {

struct Outcome {
    /// The settings the fan service is to follow.
    Settings settings;
    /// One line for the user saying what was decided.
    std::string note;

    bool operator==(const Outcome&) const = default;
};

/// The decision from the current (`newData`) and earlier (`oldData`) settings
/// file contents, each absent when the file is missing or unreadable.
Outcome decide(const std::optional<std::string>& newData,
               const std::optional<std::string>& oldData);

/// Moves the earlier release's files into `newDir` through `fm` and returns
/// the decision. An unreadable current settings file is set aside as
/// settings.json.bad, never lost; an existing tests folder is never merged.
/// No failure is reported: the outcome is returned regardless.
///
/// While a heat test borrows the settings file (`onLoan`), the file holds
/// the test's settings and the user's are kept beside it
/// (HeatTestLoan::keptPath): the decision is made on those, and the file is
/// left to the test, which puts them back when it ends.
Outcome run(const std::string& oldDir, const std::string& newDir, FileSystem& fm,
            bool onLoan = false);

} // namespace Migration
