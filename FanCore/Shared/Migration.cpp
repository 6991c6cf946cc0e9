/*
 * Settles which settings the program starts with and brings them into the current folder. decide()
 * touches no files: from the bytes of the current and the earlier settings it picks the outcome
 * and a note. run() reads both files, sets an unreadable current one aside, writes the outcome if
 * it differs from what is there, and moves the tests folder. The earlier settings file is only
 * read.
 */
#include "FanCore/Shared/Migration.h"

#include "FanCore/Shared/HeatTestLoan.h"

#include <string_view>

namespace Migration {

namespace {

std::string modeName(const Settings& settings) {
    return std::string(modes::rawValue(settings.mode));
}

// The interrupted-heat-test outcome: auto, with the rules and the other keys
// the test carried through kept; the note names the label and mode found.
Outcome interrupted(std::string_view who, const Settings& found) {
    Settings settings;
    settings.kept = found.kept;
    return {settings, std::string(who) + " settings were left by an interrupted heat test (" +
                          *found.label + ", " + modeName(found) + "); starting on auto"};
}

// The earlier tests folder moves whole, unless there is a current one.
void moveTests(const std::string& oldDir, const std::string& newDir, FileSystem& fm) {
    const std::string oldTests = oldDir + "/tests";
    const std::string newTests = newDir + "/tests";
    if (fm.exists(oldTests) && !fm.exists(newTests)) fm.move(oldTests, newTests);
}

} // namespace

Outcome decide(const std::optional<std::string>& newData,
               const std::optional<std::string>& oldData) {
    // Current data decides alone, even when it does not parse; the earlier settings count only
    // when there is none.
    if (newData) {
        const auto current = Settings::parseNoted(*newData);
        if (!current) {
            return {Settings{}, "Ventara settings unreadable (kept as settings.json.bad); "
                                "starting on auto"};
        }
        if (current->settings.label) return interrupted("Ventara", current->settings);
        return {current->settings, "kept Ventara settings: " + modeName(current->settings)};
    }
    if (oldData) {
        const auto earlier = Settings::parseNoted(*oldData);
        if (!earlier) return {Settings{}, "tolvane settings unreadable; starting on auto"};
        if (earlier->settings.label) return interrupted("tolvane", earlier->settings);
        return {earlier->settings, "carried over tolvane settings: " + modeName(earlier->settings)};
    }
    return {Settings{}, "fresh install: auto"};
}

Outcome run(const std::string& oldDir, const std::string& newDir, FileSystem& fm, bool onLoan) {
    const std::string current = newDir + "/settings.json";
    const std::string earlier = oldDir + "/settings.json";
    fm.createDirectories(newDir);

    // During a loan the user's settings are in the kept copy, if there is one, so that is what
    // decides. The settings file is neither set aside nor written, because the test is using it.
    if (onLoan) {
        const std::string kept = HeatTestLoan::keptPath(current);
        const auto users = fm.exists(kept) ? fm.read(kept) : fm.read(current);
        Outcome outcome = decide(users, fm.read(earlier));
        moveTests(oldDir, newDir, fm);
        return outcome;
    }

    const auto newData = fm.read(current);
    Outcome outcome = decide(newData, fm.read(earlier));

    // A file that exists but gave no data is set aside too, although decide() then went by the
    // earlier settings.
    if (fm.exists(current) && !(newData && Settings::parseNoted(*newData))) {
        const std::string setAside = current + ".bad";
        if (fm.exists(setAside)) fm.remove(setAside);
        fm.move(current, setAside);
    }

    // Read again because the file may just have been moved away. Writing only on a difference
    // leaves a file with equal settings exactly as it was, its formatting included.
    const auto now = fm.read(current);
    const auto nowSettings = now ? Settings::parseNoted(*now) : std::nullopt;
    if (!nowSettings || nowSettings->settings != outcome.settings) {
        const std::string data = outcome.settings.encoded();
        if (!data.empty()) fm.write(current, data);
    }

    moveTests(oldDir, newDir, fm);
    return outcome;
}

} // namespace Migration
