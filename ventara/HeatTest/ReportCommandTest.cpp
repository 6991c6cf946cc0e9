#include "ventara/HeatTest/ReportCommand.h"

#include "FanCore/HeatTest/Csv.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Files.h"
#include "tests/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::writeFile;

} // namespace

TEST(ReportCommand, TheProgramTablesHoldOnlyTheTestsOwnSeconds) {
    TempFolder dir;
    const std::string folder = dir / "tests/2025-03-07_130000", logDir = dir / "log";
    fs::create_directories(folder);
    // Two runs, an hour ago: each waited 20 s for idle before its load.
    const Instant t = text::now() - std::chrono::hours(1);
    const auto at = [&](double seconds) { return t + std::chrono::duration<double>(seconds); };
    const RunSpec first{"cpu", Mode::balanced, 0, 1}, second{"cpu", Mode::max, 0, 1};
    const RunResult runs[] = {
        {.spec = first, .start = at(0), .idleWait = 20, .idleReached = true},
        {.spec = second, .start = at(200), .idleWait = 20, .idleReached = true},
    };
    writeFile(folder + "/runs.jsonl", HeatTest::runsLine(runs[0]) + HeatTest::runsLine(runs[1]));

    // The service's log: the runs' seconds, and around them seconds of other
    // tests whose labels match.
    const DailyLog log(logDir, 7);
    const auto logged = [&](double seconds, std::optional<std::string> label, const char* app) {
        Status s(at(seconds), 50, 5, Mode::balanced, std::nullopt, false, {});
        s.label = std::move(label);
        s.apps = std::vector<AppHeat>{{app, 1, 10}};
        log.append(s.encoded(), s.time);
    };
    logged(-300, first.label(), "Earlier"); // an earlier test with the same first run
    for (double s = -20; s <= 150; s += 10)
        logged(s, first.label(), "Own");
    for (double s = 180; s <= 320; s += 10)
        logged(s, second.label(), "Own");
    logged(321, std::nullopt, "User"); // the user's settings back
    logged(350, "heat-test mem quiet #1", "Other");
    logged(400, second.label(), "Later"); // a later test with the same setting

    std::vector<std::string> lines;
    TestConsole console([&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_EQ(rebuildReport(
                  folder, TestPlaces{dir / "home", dir / "ventara.json", logDir},
                  [] { return "Mac17,9"; }, console),
              0);
    const std::string report = files::readAll(folder + "/report.md").value_or("");
    EXPECT_NE(report.find("| 1 | Own | 1.00 | 10.0 | 100.0 |"), std::string::npos) << report;
    for (const char* other : {"Earlier", "User", "Other", "Later"})
        EXPECT_EQ(report.find(other), std::string::npos) << other;
}
