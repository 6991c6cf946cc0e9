#include "ventara/HeatTest/TestRunner.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"
#include "tests/SettingsFiles.h"
#include "tests/TempFolder.h"
#include "ventara/Console/Console.h"
#include "ventara/HeatTest/GiveBack.h"
#include "ventara/HeatTest/SettingsLoan.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

// The runner driven in-process on a clock the test moves: a fake fan service
// writes a status record each time the runner sleeps, with the temperature
// the test's script gives for that moment and the label of the settings it
// follows, as the service does.

namespace {

namespace fs = std::filesystem;
using testing_support::blockWithAFolder;
using testing_support::contents;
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
    /// The label a record carries, from the settings' one.
    std::function<std::optional<std::string>(double, std::optional<std::string>)> label =
        [](double, std::optional<std::string> followed) { return followed; };
    /// What else happens at each second, after the record is written.
    std::function<void(double)> then = [](double) {};

    /// The label of the settings file at each record written.
    std::vector<std::optional<std::string>> labels;

  private:
    void publish() {
        const double t = secondsBetween(start_, clock_.steady());
        const auto settings = files::readAll(settingsFile_);
        const auto parsed = settings ? Settings::parse(*settings) : std::nullopt;
        labels.push_back(parsed ? parsed->label : std::nullopt);
        if (!writes(t)) {
            then(t);
            return;
        }
        Status record(clock_.wall(), temp(t), busy(t), parsed ? parsed->mode : Mode::automatic,
                      std::nullopt, false, {{3000, 2317, 7826}, {3001, 2317, 7826}});
        record.pressure = 0;
        record.apps = std::vector<AppHeat>{{"Safari", 1.5, 12}};
        record.label = label(t, labels.back());
        record.write(statusFile_);
        then(t);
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

    /// A runner whose console lines go to `lines`.
    TestRunner runner(TestOptions options) {
        return runner(std::move(options), [this](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    }

    /// A runner whose console lines go to `console`.
    TestRunner runner(TestOptions options, TestConsole::Lines console) {
        fs::create_directories(dir / "home");
        return TestRunner(
            std::move(options), places(),
            TestInputs{&clock, [] { return std::optional(true); }, [] { return "Mac17,9"; }},
            std::make_shared<TestConsole>(std::move(console)));
    }
};

// Idle at 50 °C for the 20 samples the idle rule needs (1 … 20 s: the record
// of 0 s is of the settings before the run's), then 1 °C a second through a
// load of 20 s, then 3 °C a second down: cooled after 6 s, at 46 s.
double oneRunsTemp(double t) {
    return t <= 20 ? 50 : t <= 40 ? 50 + (t - 20) : std::max(50.0, 70 - 3 * (t - 40));
}

TestOptions oneRun() {
    TestOptions o;
    o.modes = {Mode::balanced};
    o.repeats = 1;
    o.seconds = 20;
    o.idleMax = o.coolMax = 120;
    o.seed = 7;
    return o;
}

// The settings borrowed as run() borrows them, its folder made first;
// whether that worked.
bool borrow(const TestRunner& runner, std::string whenMissing = Settings().encoded()) {
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    const auto saved = SettingsLoan::begin(runner.settingsFile, std::move(whenMissing));
    return !saved.error && !saved.keepError;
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
    service.temp = oneRunsTemp;
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 0);

    ASSERT_GE(bench.lines.size(), 8u);
    const std::vector<std::string> console(bench.lines.begin(), bench.lines.begin() + 6);
    const std::string stamp = runner.outDir.substr(runner.outDir.size() - 17);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d_\d{6})"))) << stamp;
    EXPECT_EQ(runner.outDir, Ventara::testsDir(bench.dir / "home") + "/" + stamp);
    EXPECT_EQ(unstamped(console[0]),
              "heat test: 1 runs x 20 s (+ idle wait and cool-down, ~1+ min); seed 7");
    EXPECT_EQ(unstamped(console[1]), "results: " + runner.outDir);
    EXPECT_EQ(unstamped(console[2]), "[1/1] cpu · balanced · repeat 1");
    EXPECT_EQ(unstamped(console[3]), "  idle reached after 20 s, baseline 50.0 °C");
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
    EXPECT_FALSE(fs::exists(runner.settingsFile + ".before-heat-test"));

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
    EXPECT_EQ(runs[0].idleWait, 20);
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
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 0);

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
        ASSERT_TRUE(borrow(runner, ""));
        EXPECT_FALSE(runner.apply(spec));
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
    EXPECT_EQ(TestRunner::appendFile(dir / "missing", "x"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    writeFile(dir / "file", "a\n");
    TestRunner::appendFile(dir / "file", "b\n");
    TestRunner::appendFile(dir / "file", "c\n");
    EXPECT_EQ(files::readAll(dir / "file"), "a\nb\nc\n");
}

TEST(TestRunner, ARecordOfOtherSettingsIsNotTheRuns) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    // From 25 s to 27 s, in the load, the service follows another run's
    // settings (hot ones): those seconds are not this run's.
    const auto other = [](double t) { return t >= 25 && t <= 27; };
    service.temp = [&](double t) { return other(t) ? 99.0 : 50.0; };
    service.label = [&](double t, std::optional<std::string> followed) {
        return other(t) ? std::optional<std::string>("heat-test cpu max #1") : followed;
    };
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 0);

    const auto rows =
        HeatTest::readSamplesCsv(files::readAll(runner.outDir + "/samples.csv").value());
    const auto load = std::count_if(rows.begin(), rows.end(),
                                    [](const auto& row) { return row.sample.phase == "load"; });
    EXPECT_EQ(load, 20 - 3);
    for (const auto& row : rows)
        EXPECT_EQ(row.sample.temp, 50) << row.sample.phase << " " << row.sample.t;
    const auto runs = HeatTest::readRuns(files::readAll(runner.outDir + "/runs.jsonl").value());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].peak, 50);
}

TEST(TestRunner, AChangeByAnotherProgramStopsTheTestAndIsKept) {
    // The user's choice, as the menu bar app writes it: no label.
    const std::string theirs = Settings(Mode::performance, 33, true, "45:0,90:100").encoded();
    const struct {
        const char* phase;
        double at;
        size_t idle, load, cool;
    } cases[] = {
        // The change comes after the record of its second is written; the
        // runner sees it before it takes that second's sample.
        {"idle", 10, 9, 0, 0},
        {"load", 30, 20, 9, 0},
        {"cool", 45, 20, 20, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        Bench bench;
        TestOptions o = oneRun();
        o.modes = {Mode::max};
        TestRunner runner = bench.runner(o);
        fs::create_directories(fs::path(runner.settingsFile).parent_path());
        writeFile(runner.settingsFile, "{\"mode\": \"quiet\"}");
        FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
        // Idle at 50 °C, up 1 °C a second in the load, down 1 °C a second.
        service.temp = [](double t) {
            return t <= 20 ? 50 : t <= 40 ? 50 + (t - 20) : std::max(50.0, 70 - (t - 40));
        };
        service.then = [&](double t) {
            if (t == c.at) writeFile(runner.settingsFile, theirs);
        };
        ASSERT_TRUE(borrow(runner));
        EXPECT_EQ(runner.execute(*runner.status()), 1);

        ASSERT_FALSE(bench.lines.empty());
        EXPECT_EQ(unstamped(bench.lines.back()),
                  "your fan settings were changed during the test; stopping and keeping them");
        EXPECT_EQ(contents(runner.settingsFile), theirs);
        EXPECT_FALSE(fs::exists(runner.settingsFile + ".before-heat-test"));

        // The seconds it had, all of the run; no result for a run cut short.
        const auto rows = HeatTest::readSamplesCsv(contents(runner.outDir + "/samples.csv"));
        std::map<std::string, size_t> phases;
        for (const auto& row : rows) {
            EXPECT_EQ(row.run, "heat-test cpu max #1");
            ++phases[row.sample.phase];
        }
        EXPECT_EQ(phases["idle"], c.idle);
        EXPECT_EQ(phases["load"], c.load);
        EXPECT_EQ(phases["cool"], c.cool);
        EXPECT_EQ(contents(runner.outDir + "/runs.jsonl"), "");
        EXPECT_FALSE(fs::exists(runner.outDir + "/report.md"));
    }
}

TEST(TestRunner, EveryFileThatCannotBeWrittenIsNamed) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    service.temp = oneRunsTemp;
    // In the load, something takes the places of samples.csv and report.md.
    service.then = [&](double t) {
        if (t != 25) return;
        for (const char* file : {"/samples.csv", "/report.md"})
            blockWithAFolder(runner.outDir + file);
    };
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 1);

    std::vector<std::string> said;
    for (const auto& line : bench.lines)
        said.push_back(unstamped(line));
    const auto has = [&](const std::string& line) {
        return std::find(said.begin(), said.end(), line) != said.end();
    };
    EXPECT_TRUE(has("could not write " + runner.outDir + "/samples.csv: Is a directory"));
    EXPECT_TRUE(has("(unstamped) could not write " + runner.outDir + "/report.md: Is a directory"));
    EXPECT_TRUE(has("done; your fan settings are restored"));
    EXPECT_FALSE(has("(unstamped) report: " + runner.outDir + "/report.md"));
    // What could be written was.
    EXPECT_EQ(HeatTest::readRuns(contents(runner.outDir + "/runs.jsonl")).size(), 1u);
    for (const char* file : {"runs.csv", "report.html", "context.json"})
        EXPECT_TRUE(fs::is_regular_file(runner.outDir + "/" + file)) << file;
}

TEST(TestRunner, SettingsThatCannotGoBackAreSaidToBeKept) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    const std::string original = "{\"mode\": \"quiet\"}";
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    writeFile(runner.settingsFile, original);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    service.temp = oneRunsTemp;
    // At the last second of the cool-down a folder takes the file's place.
    service.then = [&](double t) {
        if (t != 46) return;
        blockWithAFolder(runner.settingsFile);
    };
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 1);

    const std::string kept = runner.settingsFile + ".before-heat-test";
    ASSERT_GE(bench.lines.size(), 6u);
    EXPECT_EQ(unstamped(bench.lines[5]), "could not put your settings back: Is a directory; they "
                                         "are kept in " +
                                             kept);
    EXPECT_EQ(contents(kept), original);
    EXPECT_TRUE(fs::exists(runner.outDir + "/report.md")) << "the results are written";
}

TEST(TestRunner, ARunWhoseSettingsCannotBeWrittenStopsTheTest) {
    Bench bench;
    TestRunner runner = bench.runner(oneRun());
    const std::string original = "{\"mode\": \"quiet\"}";
    blockWithAFolder(runner.settingsFile + ".tmp");
    writeFile(runner.settingsFile, original);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    ASSERT_TRUE(borrow(runner));
    EXPECT_EQ(runner.execute(*runner.status()), 1);

    ASSERT_EQ(bench.lines.size(), 5u);
    EXPECT_EQ(unstamped(bench.lines[3]),
              "could not write " + runner.settingsFile + ": Is a directory");
    EXPECT_EQ(unstamped(bench.lines[4]), "stopped; your fan settings are restored");
    EXPECT_EQ(contents(runner.settingsFile), original);
    EXPECT_FALSE(fs::exists(runner.settingsFile + ".before-heat-test"));
}

TEST(TestRunnerDeathTest, AClosedOutputGivesTheSettingsBack) {
    // The console goes once the run borrowed the settings: the line that
    // says idle was reached cannot be written.
    Bench bench;
    TestRunner runner =
        bench.runner(oneRun(), [n = 0](std::string_view) mutable { return ++n <= 3; });
    const std::string original = "{\"mode\": \"quiet\"}";
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    writeFile(runner.settingsFile, original);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    EXPECT_EXIT(
        {
            if (!borrow(runner)) _exit(3);
            runner.execute(*runner.status());
        },
        ::testing::ExitedWithCode(1), "^ventara: cannot write to standard output\n$");
    EXPECT_EQ(contents(runner.settingsFile), original);
}

TEST(TestRunnerDeathTest, AReaderThatWentAwayGivesTheSettingsBack) {
    // Standard output becomes a pipe nobody reads once the run borrowed the
    // settings: SIGPIPE must not end the test before it gives them back.
    Bench bench;
    TestRunner runner = bench.runner(oneRun(), [n = 0](std::string_view line) mutable {
        if (++n == 4) {
            int ends[2];
            if (::pipe(ends) != 0) _exit(4);
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
        return printLine(line);
    });
    const std::string original = "{\"mode\": \"quiet\"}";
    fs::create_directories(fs::path(runner.settingsFile).parent_path());
    writeFile(runner.settingsFile, original);
    FakeService service(bench.clock, bench.places().statusFile, runner.settingsFile);
    EXPECT_EXIT(
        {
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
            if (!borrow(runner)) _exit(3);
            GiveBack::onEveryWayOut(std::make_shared<TestConsole>(printLine));
            runner.execute(*runner.status());
        },
        ::testing::ExitedWithCode(1), "^ventara: cannot write to standard output: Broken pipe\n$");
    EXPECT_EQ(contents(runner.settingsFile), original);
}
