#include "ventara/HeatTest/TestRunner.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"
#include "tests/TempFolder.h"
#include "ventara/HeatTest/SettingsLoan.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

// The runner driven in-process on a clock the test moves: a fake fan service
// writes a status record each time the runner sleeps, with the temperature
// the test's script gives for that moment, and notes the label of the
// settings it would follow.

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::writeFile;

// One record each second the runner sleeps through, as a service writes.
class FakeService {
  public:
    FakeService(ManualClock& clock, std::string statusFile, std::string settingsFile)
        : clock_(clock), statusFile_(std::move(statusFile)), settingsFile_(std::move(settingsFile)),
          start_(clock.steady()) {
        clock_.onSleep = [this](double) { publish(); };
        publish();
    }
    ~FakeService() { clock_.onSleep = nullptr; }

    /// °C, CPU busy and whether a record is written, by seconds since the start.
    std::function<double(double)> temp = [](double) { return 50.0; };
    std::function<double(double)> busy = [](double) { return 5.0; };
    std::function<bool(double)> writes = [](double) { return true; };

    /// The label of the settings file at each record written.
    std::vector<std::optional<std::string>> labels;

  private:
    void publish() {
        const double t = secondsBetween(start_, clock_.steady());
        const auto settings = files::readAll(settingsFile_);
        const auto parsed = settings ? Settings::parse(*settings) : std::nullopt;
        labels.push_back(parsed ? parsed->label : std::nullopt);
        if (!writes(t)) return;
        Status record(clock_.wall(), temp(t), busy(t), parsed ? parsed->mode : Mode::automatic,
                      std::nullopt, false, {{3000, 2317, 7826}, {3001, 2317, 7826}});
        record.pressure = 0;
        record.apps = std::vector<AppHeat>{{"Safari", 1.5, 12}};
        record.write(statusFile_);
    }

    ManualClock& clock_;
    std::string statusFile_, settingsFile_;
    Moment start_;
};

struct Bench {
    TempFolder dir;
    ManualClock clock;
    std::vector<std::string> lines;

    TestPlaces places() const { return {dir / "home", dir / "ventara.json", dir / "log"}; }

    TestRunner runner(TestOptions options) {
        fs::create_directories(dir / "home");
        return TestRunner(
            std::move(options), places(),
            TestInputs{&clock, [] { return std::optional(true); }, [] { return "Mac17,9"; }},
            std::make_shared<TestConsole>([this](std::string_view line) {
                lines.emplace_back(line);
                return true;
            }));
    }
};

TestOptions oneRun() {
    TestOptions o;
    o.modes = {Mode::balanced};
    o.repeats = 1;
    o.seconds = 20;
    o.idleMax = o.coolMax = 120;
    o.seed = 7;
    return o;
}

// The line without its "HH:mm:ss  " stamp; marked when it has none.
std::string unstamped(const std::string& line) {
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d  )");
    return std::regex_search(line, stamp) ? line.substr(10) : "(unstamped) " + line;
}

} // namespace

TEST(TestRunner, OneRunThroughIdleLoadAndCoolDown) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    const std::string original = "{\n  \"loadBoost\" : false,\n  \"mode\" : \"quiet\"\n}";
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    writeFile(runner.settingsFile, original);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    // Idle at 50 °C for the 20 samples the idle rule needs (0 … 19 s), then
    // 1 °C a second through the load, then 3 °C a second down.
    service.temp = [](double t) {
        return t <= 19 ? 50 : t <= 39 ? 50 + (t - 19) : std::max(50.0, 70 - 3 * (t - 39));
    };
    ASSERT_FALSE(SettingsLoan::begin(runner.settingsFile, Settings().encoded()).error);
    runner.execute(*runner.status());

    ASSERT_GE(bench.lines.size(), 8u);
    const std::vector<std::string> console(bench.lines.begin(), bench.lines.begin() + 6);
    const std::string stamp = runner.outDir.substr(runner.outDir.size() - 17);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d_\d{6})"))) << stamp;
    EXPECT_EQ(runner.outDir, Ventara::testsDir(bench.dir / "home") + "/" + stamp);
    EXPECT_EQ(unstamped(console[0]),
              "heat test: 1 runs x 20 s (+ idle wait and cool-down, ~1+ min); seed 7");
    EXPECT_EQ(unstamped(console[1]), "results: " + runner.outDir);
    EXPECT_EQ(unstamped(console[2]), "[1/1] cpu · balanced · repeat 1");
    EXPECT_EQ(unstamped(console[3]), "  idle reached after 19 s, baseline 50.0 °C");
    EXPECT_TRUE(std::regex_match(
        unstamped(console[4]),
        std::regex(R"(  peak 70\.0 °C, \d+\.\d ops/s, mean 3001 rpm, heavy 0%, cool-down 6 s)")))
        << console[4];
    EXPECT_EQ(unstamped(console[5]), "done; your fan settings are restored");
    EXPECT_EQ(bench.lines[6].substr(0, 20), "\n# Heat test report\n");
    EXPECT_EQ(bench.lines.back(), "report: " + runner.outDir + "/report.md");

    // The run's own settings, with the user's load boost, while it ran; the
    // user's bytes afterwards.
    EXPECT_EQ(service.labels.front(), std::nullopt);
    EXPECT_EQ(service.labels.at(30), "heat-test cpu balanced #1");
    EXPECT_EQ(files::readAll(runner.settingsFile), original);

    // Every file, with a row per second and per run.
    const auto samples = files::readAll(runner.outDir + "/samples.csv");
    ASSERT_TRUE(samples);
    const auto rows = HeatTest::readSamplesCsv(*samples);
    ASSERT_EQ(rows.size(), 20u + 20 + 6);
    EXPECT_EQ(samples->substr(0, samples->find('\n')), HeatTest::samplesHeader);
    EXPECT_EQ(rows[0].run, "heat-test cpu balanced #1");
    EXPECT_EQ(rows[19].sample.phase, "idle");
    EXPECT_EQ(rows[39].sample.t, 20);
    EXPECT_EQ(rows[39].sample.temp, 70);
    EXPECT_EQ(rows.back().sample.phase, "cool");
    EXPECT_EQ(rows.back().sample.temp, 52);
    const auto runs = HeatTest::readRuns(files::readAll(runner.outDir + "/runs.jsonl").value());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].spec, (RunSpec{"cpu", Mode::balanced, 0, 1}));
    EXPECT_EQ(runs[0].idleWait, 19);
    EXPECT_EQ(runs[0].peak, 70);
    EXPECT_EQ(runs[0].heatRate, 1);
    EXPECT_EQ(runs[0].cooldown, 6);
    EXPECT_EQ(runs[0].plugged, true);
    EXPECT_EQ(runs[0].meanRPM, 3001); // 3000.5 rounded away from zero
    for (const char* file : {"runs.csv", "report.md", "report.html", "context.json"})
        EXPECT_TRUE(fs::exists(runner.outDir + "/" + file)) << file;
    // The printed report is report.md after a line feed.
    EXPECT_EQ(files::readAll(runner.outDir + "/report.md"), bench.lines[6].substr(1));
}

TEST(TestRunner, NeverIdleNeverCooledAndStaleSeconds) {
    Bench bench;
    TestOptions o = oneRun();
    o.idleMax = 25;
    o.coolMax = 5;
    TestRunner runner = bench.runner(o);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    service.busy = [](double) { return 30.0; };
    service.temp = [](double t) { return 50 + t / 10; };
    // No record from 30 s to 36 s, in the load: the one of 29 s stays fresh
    // until it is 5 s old, so the samples at 34, 35 and 36 s are missing.
    service.writes = [](double t) { return t < 30 || t > 36; };
    ASSERT_FALSE(SettingsLoan::begin(runner.settingsFile, Settings().encoded()).error);
    runner.execute(*runner.status());

    ASSERT_GE(bench.lines.size(), 5u);
    EXPECT_EQ(unstamped(bench.lines[3]), "  idle NOT reached after 25 s, baseline 52.4 °C");
    EXPECT_TRUE(std::regex_search(bench.lines[4], std::regex("cool-down > 5 s$")))
        << bench.lines[4];
    const auto runs = HeatTest::readRuns(files::readAll(runner.outDir + "/runs.jsonl").value());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].idleReached);
    EXPECT_EQ(runs[0].cooldown, std::nullopt);
    const auto rows =
        HeatTest::readSamplesCsv(files::readAll(runner.outDir + "/samples.csv").value());
    const auto load = std::count_if(rows.begin(), rows.end(),
                                    [](const auto& row) { return row.sample.phase == "load"; });
    EXPECT_EQ(load, 20 - 3);
    // There was no settings file: the defaults are left, as the service ran.
    EXPECT_EQ(files::readAll(runner.settingsFile), Settings().encoded());
}

TEST(TestRunner, StatusCountsOnlyFreshRecordsWithATemperature) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    const std::string path = bench.places().statusFile;
    const auto write = [&](double age, std::optional<double> temp) {
        Status(bench.clock.wall() - std::chrono::duration<double>(age), temp, 5, Mode::balanced,
               std::nullopt, false, {})
            .write(path);
    };
    EXPECT_FALSE(runner.status()) << "no file";
    write(4.9, 60);
    EXPECT_TRUE(runner.status());
    write(5, 60);
    EXPECT_FALSE(runner.status()) << "5 s old";
    write(-30, 60);
    EXPECT_TRUE(runner.status()) << "dated in the future";
    bench.clock.advance(4.9);
    EXPECT_TRUE(runner.status());
    bench.clock.advance(0.1);
    EXPECT_FALSE(runner.status()) << "the same record for 5 s: its service stopped";
    write(0, std::nullopt);
    EXPECT_FALSE(runner.status()) << "no temperature";

    // Neither waited on nor read without end.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_FALSE(runner.status());
    fs::remove(path);
    writeFile(path, std::string(2 << 20, ' '));
    EXPECT_FALSE(runner.status());

    write(0, 61.25);
    const auto sample = runner.sample("load", 3, 812.64);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->temp, 61.25);
    EXPECT_EQ(sample->ops, 812.6);
    EXPECT_EQ(sample->rpm, 0);
    EXPECT_EQ(sample->phase, "load");
}

TEST(TestRunner, ApplyKeepsTheUsersBoostAndCurve) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    const RunSpec spec{"mem", Mode::max, 30.7, 2};
    const auto applied = [&] {
        return Settings::parse(files::readAll(runner.settingsFile).value_or("")).value();
    };
    Settings mine(Mode::custom, 10, false, "40:0,90:100");
    const struct {
        const char* what;
        std::optional<std::string> content;
        bool loadBoost;
        std::string curve;
    } cases[] = {
        {"the user's settings", mine.encoded(), false, "40:0,90:100"},
        {"no file", std::nullopt, true, std::string(Curve::defaultText)},
        {"a file that does not read", "{not json", true, std::string(Curve::defaultText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(runner.settingsFile);
        if (c.content) writeFile(runner.settingsFile, *c.content);
        ASSERT_FALSE(SettingsLoan::begin(runner.settingsFile, "").error);
        runner.apply(spec);
        const Settings s = applied();
        EXPECT_EQ(s.mode, Mode::max);
        EXPECT_EQ(s.floor, 30.7);
        EXPECT_EQ(s.loadBoost, c.loadBoost);
        EXPECT_EQ(s.customCurve, c.curve);
        EXPECT_EQ(s.label, "heat-test mem max floor 30% #2");
    }
}

TEST(TestRunner, ApplyKeepsTheUsersRulesUnderItsLabel) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    Settings mine(Mode::quiet, 10, false, "40:0,90:100");
    mine.kept = nlohmann::json::parse(
        R"({"future":1,"rules":[{"mode":"quiet","power":"battery"},{"mode":"turbo"}]})");
    writeFile(runner.settingsFile, mine.encoded());
    ASSERT_FALSE(SettingsLoan::begin(runner.settingsFile, "").error);
    runner.apply(RunSpec{"cpu", Mode::balanced, 0, 1});
    const auto applied = Settings::parse(files::readAll(runner.settingsFile).value_or(""));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->kept, mine.kept);
    EXPECT_EQ(applied->mode, Mode::balanced);
    EXPECT_TRUE(applied->label);
}

TEST(TestRunner, AppendFileNeverCreatesOne) {
    TempFolder dir;
    TestRunner::appendFile(dir / "missing", "x");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    writeFile(dir / "file", "a\n");
    TestRunner::appendFile(dir / "file", "b\n");
    TestRunner::appendFile(dir / "file", "c\n");
    EXPECT_EQ(files::readAll(dir / "file"), "a\nb\nc\n");
}
