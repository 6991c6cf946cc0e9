#include "ventara/HeatTest/ReportCommand.h"

#include "FanCore/Hardware/FanController.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"
#include "ventara/HeatTest/Outputs.h"

#include <algorithm>
#include <climits>
#include <filesystem>

namespace {

// Far above any test's files, which hold a line per run and per second.
constexpr size_t maxResultBytes = size_t{256} << 20;
constexpr size_t maxContextBytes = size_t{1} << 20;

// The seconds of the log around the runs that may belong to the test: the
// idle wait before the first load, the load and cool-down after the last.
constexpr double logBefore = 400, logAfter = 1000;

// The folder of the latest test: the name that sorts last in testsDir;
// empty when there is none or the folder cannot be listed.
std::string latestTest(const std::string& testsDir) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(testsDir, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error || names.empty()) return "";
    return testsDir + "/" + *std::max_element(names.begin(), names.end());
}

HeatTest::Context contextOf(const std::string& folder, const std::vector<RunResult>& runs,
                            const std::function<std::string()>& model) {
    const auto data = files::readBounded(folder + "/context.json", maxContextBytes);
    const auto members =
        data ? HeatTest::readContextJson(*data) : std::map<std::string, std::string>{};
    const auto member = [&](const char* key) -> std::optional<std::string> {
        const auto found = members.find(key);
        if (found == members.end()) return std::nullopt;
        return found->second;
    };
    HeatTest::Context context{runs.front().start};
    const auto modelName = member("model");
    context.model = modelName ? *modelName : (model ? model() : "");
    if (const auto room = member("room")) context.room = text::number(*room);
    if (const auto seed = member("seed")) context.seed = text::unsignedInteger(*seed).value_or(0);
    if (const auto seconds = member("seconds")) {
        const auto value = text::integer(*seconds);
        if (value && *value >= INT_MIN && *value <= INT_MAX) context.seconds = int(*value);
    }
    return context;
}

} // namespace

int rebuildReport(const std::optional<std::string>& dir, const TestPlaces& places,
                  const std::function<std::string()>& model, TestConsole& console) {
    const std::string folder = dir ? *dir : latestTest(Ventara::testsDir(places.home));
    const auto runsData = files::readBounded(folder + "/runs.jsonl", maxResultBytes);
    if (!runsData) fail("no runs.jsonl in " + text::printable(folder), 1);
    const auto runs = HeatTest::readRuns(*runsData);
    if (runs.empty()) fail("no finished runs in " + text::printable(folder), 1);
    const HeatTest::Context context = contextOf(folder, runs, model);

    // The test's seconds as the fan service logged them: each run's own,
    // told apart by its label and its time; idle and load told apart by the
    // CPU load alone.
    const DailyLog log(places.logDir, 7);
    const std::vector<Status> records =
        log.read(runs.front().start - std::chrono::duration<double>(logBefore),
                 runs.back().start + std::chrono::duration<double>(logAfter));
    std::vector<TestSample> samples;
    for (const auto& own : HeatTest::recordsOfRuns(records, runs)) {
        for (const auto& r : own) {
            samples.push_back(TestSample{.t = 0,
                                         .phase = r.busy > 60 ? "load" : "idle",
                                         .temp = r.temp.value_or(0),
                                         .busy = r.busy,
                                         .pressure = r.pressure.value_or(0),
                                         .rpm = 0,
                                         .ops = 0,
                                         .apps = r.apps.value_or(std::vector<AppHeat>{})});
        }
    }

    // The plots from the runner's own samples when they are there.
    const auto samplesCsv = files::readBounded(folder + "/samples.csv", maxResultBytes);
    const auto traces = samplesCsv
                            ? HeatTest::tracesFromSamples(HeatTest::readSamplesCsv(*samplesCsv),
                                                          runs, context.seconds)
                            : HeatTest::tracesFromLog(records, runs);
    return writeOutputs(runs, samples, context, folder, traces, console) ? 0 : 1;
}

int reportCommand(const std::vector<std::string>& args) {
    const std::optional<std::string> dir = args.size() > 1 ? std::optional(args[1]) : std::nullopt;
    return rebuildReport(dir, TestPlaces::standard(), FanController::model,
                         *TestConsole::standard());
}
