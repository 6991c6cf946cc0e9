#include "FanCore/Control/Settings.h"
#include "FanCore/Control/Status.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/Text/Files.h"
#include "tests/Harness.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// `ventara test` and `ventara report` as the real binaries: the fan service
// runs as root on a virtual Mac in a private mount namespace, and the test
// runs as an ordinary user (nobody) with a home of its own, seeing the same
// status file and log. The service's view of the CPU is held still, so the
// Mac counts as idle whatever else this machine does, and the virtual chip
// is pinned, so idle comes after the 20 samples it takes (the first second
// after a run's settings are written is still the service's old settings')
// and the cool-down after one: a run of 20 s takes about 42 s.

namespace {

namespace fs = std::filesystem;
using harness::Process;
using harness::Result;

constexpr const char* needsRoot = "the fan service and a private /var/run need root";

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// The user's own settings, in bytes that no program of ours writes.
const std::string original = "{ \"mode\": \"quiet\", \"loadBoost\": false,\n  \"floor\": 12 }\n";

const std::string stopLine = "stopped; your fan settings are restored";

std::string contents(const std::string& path) {
    return files::readAll(path).value_or("(missing)");
}

// A console line without its "HH:mm:ss  " stamp; marked when it has none.
std::string unstamped(const std::string& line) {
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d  )");
    return std::regex_search(line, stamp) ? line.substr(10) : "(unstamped) " + line;
}

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The part of a report from `heading` up to the next heading.
std::string section(const std::string& report, const std::string& heading) {
    const size_t start = report.find(heading);
    if (start == std::string::npos) return "(no " + heading + ")";
    const size_t end = report.find("\n## ", start + heading.size());
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether a file is well-formed: it parses as XML (the page is written so
// that it does), which is stricter than any HTML parser.
std::string parseError(const std::string& path) {
    const Result parsed = harness::run(
        "python3", {"-c", "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])", path});
    return parsed.status == 0 ? "" : parsed.err + parsed.out;
}

// The threads of a process: the runner's main and stop threads, and its
// workers while a load runs.
size_t threads(pid_t pid) {
    std::error_code error;
    const auto entries = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
    return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

// A virtual Mac, the fan service on it as root, and a user's home, all in
// one folder that the user may pass through. The home may be a small file
// system of its own (`homeSize`, as tmpfs takes it: "1m"), mounted in this
// test process's own mount namespace, which the programs' namespaces copy.
class World {
  public:
    explicit World(std::string model = "Mac17,9", bool service = true,
                   std::optional<std::string> homeSize = std::nullopt)
        : mac(std::move(model)) {
        chmod(base.path().c_str(), 0755);
        // The runner, as the user, asks the virtual Mac for its model and power.
        chmod(fs::path(mac.socket()).parent_path().c_str(), 0755);
        mac.ctlOrThrow({"temp", "60"});
        home = base / "home";
        if (homeSize) mountHome(*homeSize);
        settings = home + "/Library/Application Support/Ventara/settings.json";
        std::string folder = home;
        for (const char* part : {"", "/Library", "/Library/Application Support",
                                 "/Library/Application Support/Ventara"}) {
            folder = home + part;
            fs::create_directories(folder);
            give(folder);
        }
        writeSettings(original);
        // /proc/stat as it was once: the service sees a CPU with nothing to do.
        std::ofstream(base / "stat") << contents("/proc/stat");
        if (service) startService();
    }

    ~World() {
        if (mounted_) umount2(home.c_str(), MNT_DETACH);
    }

    harness::TempDir base;
    harness::VirtualMac mac;
    std::string home, settings;

    std::string kept() const { return settings + ".before-heat-test"; }

    /// Fills the home's file system up to its last byte.
    void fillHome() const {
        std::ofstream filler(home + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }

    void writeSettings(const std::string& content) {
        std::ofstream(settings, std::ios::trunc | std::ios::binary) << content;
        give(settings);
    }

    void startService() {
        service_ = std::make_unique<Process>(
            harness::binary("ventara"), std::vector<std::string>{"daemon", "--settings", settings},
            harness::Options{.env = mac.env(),
                             .isolateIn = base.path(),
                             .binds = {{base / "stat", "/proc/stat"}}});
        if (!harness::waitUntil([&] { return status().has_value(); }, 15))
            throw std::runtime_error("the fan service wrote no status: " + service_->err());
    }

    std::optional<Status> status() const { return Status::read(base / "run/ventara.json"); }

    /// The options that run a program as the user, beside the service.
    harness::Options asUser(double timeout = 60) const {
        harness::Env env = mac.env();
        env["HOME"] = home;
        return {.env = env,
                .timeout = timeout,
                .isolateIn = base.path(),
                .user = std::pair{nobody, nogroup}};
    }

    std::unique_ptr<Process> test(const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"test"};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<Process>(harness::binary("ventara"), args, asUser());
    }

    Result report(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), "report");
        return harness::run(harness::binary("ventara"), args, asUser());
    }

    std::string testsDir() const { return home + "/Library/Application Support/Ventara/tests"; }

    /// The labels of every record of the service's log.
    std::set<std::string> loggedLabels() const {
        std::set<std::string> labels;
        std::error_code ignored;
        for (const auto& day : fs::directory_iterator(base / "log/ventara", ignored)) {
            std::ifstream in(day.path());
            for (std::string line; std::getline(in, line);) {
                const auto record = Status::decode(line);
                if (record && record->label) labels.insert(*record->label);
            }
        }
        return labels;
    }

  private:
    void mountHome(const std::string& size) {
        // A namespace of this process's own, so the mount is nobody else's.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            throw std::runtime_error("no mount namespace: " + std::string(strerror(errno)));
        fs::create_directories(home);
        const std::string options = "size=" + size + ",mode=0755";
        if (mount("tmpfs", home.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("cannot mount the home: " + std::string(strerror(errno)));
        mounted_ = true;
    }

    static void give(const std::string& path) {
        if (lchown(path.c_str(), nobody, nogroup) != 0)
            throw std::runtime_error("cannot give " + path + " to the user");
    }

    std::unique_ptr<Process> service_;
    bool mounted_ = false;
};

// The results folder a test announced.
std::string resultsOf(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const std::string text = unstamped(line);
        if (text.rfind("results: ", 0) == 0) return text.substr(9);
    }
    return "(no results line)";
}

// Reads the test's lines until one holds `text`, watching the settings file
// and the service's records meanwhile.
struct Watch {
    std::set<std::string> settingsLabels, statusLabels;

    std::optional<std::string> until(Process& test, const World& world, std::string_view text,
                                     double timeout) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(timeout));
        while (std::chrono::steady_clock::now() < deadline) {
            look(world);
            if (auto line = test.readLine(0.25)) {
                if (line->find(text) != std::string::npos) return line;
            } else if (!test.running()) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    void look(const World& world) {
        const auto settings = Settings::parse(contents(world.settings));
        if (settings && settings->label) settingsLabels.insert(*settings->label);
        const auto record = world.status();
        if (record && record->label) statusLabels.insert(*record->label);
    }
};

// Reads the test's lines up to its first run and waits until the run's
// settings are in the file; whether they came.
bool untilBorrowed(Process& test, const World& world, Watch& watch) {
    if (!watch.until(test, world, "[1/", 20)) return false;
    return harness::waitUntil(
        [&] {
            watch.look(world);
            return !watch.settingsLabels.empty();
        },
        10);
}

// Stops the test with `signal`: it ends with 130 and the stop line, the
// user's very bytes back in the file and no copy of them left beside it.
void expectStoppedAndGivenBack(Process& test, const World& world, int signal) {
    const Result end = test.stop(signal, 15);
    EXPECT_EQ(end.status, 130) << end.err;
    const auto lines = linesOf(end.out);
    EXPECT_TRUE(!lines.empty() && lines.back() == stopLine) << end.out;
    EXPECT_EQ(contents(world.settings), original);
    EXPECT_FALSE(fs::exists(world.kept()));
}

} // namespace

TEST(HeatTestEndToEnd, AShortTestThroughTheService) {
    REQUIRE_ROOT(needsRoot);
    World world;
    auto test = world.test({"--quick", "--modes", "balanced", "--seconds", "20", "--seed", "9"});
    Watch watch;
    ASSERT_TRUE(watch.until(*test, world, "done; your fan settings are restored", 150))
        << test->err();
    ASSERT_EQ(test->wait(30), 0) << test->err();
    while (test->readLine(1)) {
    }
    const auto& lines = test->lines();
    EXPECT_EQ(test->err(), "") << "no progress line without a terminal";

    // The console, line by line.
    const std::string dir = resultsOf(lines);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(unstamped(lines[0]),
              "heat test: 1 runs x 20 s (+ idle wait and cool-down, ~1+ min); seed 9");
    EXPECT_EQ(dir.rfind(world.testsDir() + "/", 0), 0u) << dir;
    EXPECT_TRUE(
        std::regex_match(fs::path(dir).filename().string(), std::regex(R"(\d{4}-\d\d-\d\d_\d{6})")))
        << dir;
    EXPECT_EQ(unstamped(lines[2]), "[1/1] cpu · balanced · repeat 1");
    EXPECT_TRUE(std::regex_match(
        unstamped(lines[3]), std::regex(R"(  idle reached after (20|21) s, baseline 60\.0 °C)")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(
        unstamped(lines[4]),
        std::regex(R"(  peak 60\.0 °C, \d+\.\d ops/s, mean \d+ rpm, heavy 0%, cool-down 1 s)")))
        << lines[4];
    EXPECT_EQ(unstamped(lines[5]), "done; your fan settings are restored");
    const std::string report = contents(dir + "/report.md");
    std::string printed;
    for (size_t i = 6; i + 1 < lines.size(); ++i)
        printed += lines[i] + "\n";
    EXPECT_EQ(printed, "\n" + report + "\n") << "a line feed, the report, an empty line";
    EXPECT_EQ(lines.back(), "report: " + dir + "/report.md");

    // The run's label in the settings file, the service's records and its
    // log while it ran; the user's very bytes afterwards.
    const std::string label = "heat-test cpu balanced #1";
    EXPECT_EQ(watch.settingsLabels, std::set<std::string>{label});
    EXPECT_EQ(watch.statusLabels, std::set<std::string>{label});
    EXPECT_EQ(world.loggedLabels(), std::set<std::string>{label});
    EXPECT_EQ(contents(world.settings), original);

    // The five files, with their headers, a row per run and one per second:
    // 20 idle seconds (0 … 19), 20 of load, 1 of cool-down.
    const auto samplesCsv = linesOf(contents(dir + "/samples.csv"));
    ASSERT_FALSE(samplesCsv.empty());
    EXPECT_EQ(samplesCsv[0], HeatTest::samplesHeader);
    const auto samples = HeatTest::readSamplesCsv(contents(dir + "/samples.csv"));
    EXPECT_EQ(samples.size(), samplesCsv.size() - 1) << "every row reads";
    std::map<std::string, int> phases;
    for (const auto& row : samples) {
        EXPECT_EQ(row.run, label);
        ++phases[row.sample.phase];
    }
    EXPECT_GE(phases["idle"], 20);
    EXPECT_EQ(phases["load"], 20);
    EXPECT_EQ(phases["cool"], 1);
    const auto runs = HeatTest::readRuns(contents(dir + "/runs.jsonl"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].spec, (RunSpec{"cpu", Mode::balanced, 0, 1}));
    EXPECT_EQ(runs[0].cooldown, 1);
    EXPECT_EQ(runs[0].plugged, true);
    EXPECT_EQ(HeatTest::runsLine(runs[0]), contents(dir + "/runs.jsonl"));
    EXPECT_EQ(contents(dir + "/runs.csv"),
              std::string(HeatTest::runsHeader) + "\n" + HeatTest::csvRow(runs[0]) + "\n");
    const std::string context = contents(dir + "/context.json");
    EXPECT_TRUE(std::regex_match(
        context, std::regex(R"(\{"model":"Mac17,9","room":"","seconds":"20","seed":"9",)"
                            R"("started":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
        << context;
    EXPECT_EQ(parseError(dir + "/report.html"), "");
    const std::string html = contents(dir + "/report.html");
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<h2>Workload cpu</h2>"), std::string::npos);

    // `report` rebuilds the same tables from the folder, dated from the
    // run's start; without an argument it takes the latest test, this one.
    const Result rebuilt = world.report();
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(linesOf(rebuilt.out).back(), "report: " + dir + "/report.md");
    const std::string again = contents(dir + "/report.md");
    for (const char* heading : {"## Best setting per workload", "## Every setting", "## Runs"})
        EXPECT_EQ(section(again, heading), section(report, heading)) << heading;
    EXPECT_NE(again.find("started " + text::isoUTC(runs[0].start) + ", 1 runs of 20 s"),
              std::string::npos)
        << again;
    EXPECT_EQ(contents(dir + "/context.json"),
              std::regex_replace(context, std::regex(R"("started":"[^"]*")"),
                                 "\"started\":\"" + text::isoUTC(runs[0].start) + "\""));
    EXPECT_EQ(parseError(dir + "/report.html"), "");
    EXPECT_EQ(HeatTest::readSamplesCsv(contents(dir + "/samples.csv")).size(), samples.size())
        << "samples.csv is left as it was";
}

TEST(HeatTestEndToEnd, StopSignalsPutTheSettingsBack) {
    REQUIRE_ROOT(needsRoot);
    World world;
    const auto stopped = [&](int signal, const std::function<void(Process&, Watch&)>& until) {
        auto test = world.test({"--quick", "--modes", "balanced,max", "--seconds", "20"});
        Watch watch;
        until(*test, watch);
        EXPECT_FALSE(watch.settingsLabels.empty()) << "the test had borrowed the settings";
        Result end = test->stop(signal, 15);
        EXPECT_EQ(end.status, 130) << end.err;
        const auto tail = linesOf(end.out);
        EXPECT_TRUE(tail.size() >= 2 && tail[tail.size() - 2] == "" && tail.back() == stopLine)
            << end.out;
        EXPECT_EQ(contents(world.settings), original);
        const std::string dir = resultsOf(test->lines());
        EXPECT_FALSE(fs::exists(dir + "/runs.csv"));
        EXPECT_FALSE(fs::exists(dir + "/report.md"));
        return dir;
    };
    const auto inLoad = [&](Process& test) {
        // The workers have started: more threads than the main and the stop one.
        ASSERT_TRUE(harness::waitUntil([&] { return threads(test.pid()) > 2; }, 10));
    };

    {
        SCOPED_TRACE("SIGHUP while waiting for idle");
        const std::string dir = stopped(SIGHUP, [&](Process& test, Watch& watch) {
            ASSERT_TRUE(watch.until(test, world, "[1/2]", 20));
            // The run's line comes just before its settings are written.
            ASSERT_TRUE(harness::waitUntil(
                [&] {
                    watch.look(world);
                    return !watch.settingsLabels.empty();
                },
                5));
        });
        EXPECT_EQ(contents(dir + "/runs.jsonl"), "");
        const Result report = world.report({dir});
        EXPECT_EQ(report.status, 1);
        EXPECT_EQ(report.err, "ventara: no finished runs in " + dir + "\n");
    }
    {
        SCOPED_TRACE("SIGINT in the second run's load");
        const std::string dir = stopped(SIGINT, [&](Process& test, Watch& watch) {
            ASSERT_TRUE(watch.until(test, world, "[2/2]", 90));
            ASSERT_TRUE(watch.until(test, world, "idle reached", 40));
            inLoad(test);
        });
        // The report of the finished run, rebuilt from the folder, with the
        // context the test wrote as it started.
        const Result report = world.report({dir});
        EXPECT_EQ(report.status, 0) << report.err;
        EXPECT_EQ(HeatTest::readRuns(contents(dir + "/runs.jsonl")).size(), 1u);
        EXPECT_NE(contents(dir + "/report.md").find("Mac Mac17,9, started "), std::string::npos);
        EXPECT_NE(contents(dir + "/report.md").find(", 1 runs of 20 s"), std::string::npos);
        EXPECT_EQ(parseError(dir + "/report.html"), "");
    }
    {
        SCOPED_TRACE("SIGTERM in the first run's load, with no settings file before");
        fs::remove(world.settings);
        const std::string dir = [&] {
            auto test = world.test({"--quick", "--modes", "balanced", "--seconds", "20"});
            Watch watch;
            EXPECT_TRUE(watch.until(*test, world, "idle reached", 40));
            inLoad(*test);
            const Result end = test->stop(SIGTERM, 15);
            EXPECT_EQ(end.status, 130);
            EXPECT_EQ(linesOf(end.out).back(), stopLine);
            return resultsOf(test->lines());
        }();
        // What the service ran before: the defaults, without a label.
        EXPECT_EQ(contents(world.settings), Settings().encoded());
        EXPECT_FALSE(fs::exists(dir + "/report.md"));
    }
}

TEST(HeatTestEndToEnd, RefusedBeforeAnythingChanges) {
    REQUIRE_ROOT(needsRoot);
    World world("Mac17,9", false);
    struct stat before {};
    ASSERT_EQ(stat(world.settings.c_str(), &before), 0);
    const auto untouched = [&] {
        struct stat now {};
        EXPECT_EQ(stat(world.settings.c_str(), &now), 0);
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(contents(world.settings), original);
        EXPECT_FALSE(fs::exists(world.testsDir()));
    };
    const auto run = [&](harness::Options options) {
        return harness::run(harness::binary("ventara"), {"test", "--quick"}, options);
    };

    // Root: refused before anything is read, the service's status included.
    harness::Options asRoot = world.asUser(10);
    asRoot.user.reset();
    Result result = run(asRoot);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ventara: run without sudo, as yourself (the fan service applies the settings)\n");
    untouched();

    const std::string refusal = "ventara: fan service not running or status stale "
                                "(/var/run/ventara.json); install it: sudo "
                                "scripts/install-daemon.sh\n";
    const std::string statusFile = world.base / "run/ventara.json";
    const auto record = [](double age, std::optional<double> temp) {
        Status s(text::now() - std::chrono::duration<double>(age), temp, 3, Mode::automatic,
                 std::nullopt, false, {});
        s.pressure = 0;
        return s;
    };
    const struct {
        const char* what;
        std::function<void()> make;
    } stale[] = {
        {"no service", [] {}},
        {"a record 6 s old", [&] { record(6, 60).write(statusFile); }},
        {"a record without temperature", [&] { record(0, std::nullopt).write(statusFile); }},
        {"a FIFO in its place",
         [&] {
             fs::remove(statusFile);
             mkfifo(statusFile.c_str(), 0644);
         }},
    };
    for (const auto& c : stale) {
        SCOPED_TRACE(c.what);
        c.make();
        result = run(world.asUser(10));
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refusal);
        untouched();
    }
}

TEST(HeatTestEndToEnd, NotesOfAnOlderServiceAndOfAReadOnlyMac) {
    REQUIRE_ROOT(needsRoot);
    {
        SCOPED_TRACE("a service that writes no pressure");
        World world("Mac17,9", false);
        // It writes a fresh record every 200 ms, without pressure or apps,
        // into the folder the test will see as /run, there before the test.
        fs::create_directories(world.base / "run");
        std::atomic<bool> writing = true;
        std::thread older([&] {
            while (writing) {
                Status(text::now(), 55, 3, Mode::balanced, std::nullopt, false,
                       {{2500, 2317, 7826}})
                    .write(world.base / "run/ventara.json");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        ASSERT_TRUE(harness::waitUntil([&] { return world.status().has_value(); }, 5));
        auto test = world.test({"--quick"});
        const auto first = test->readLine(15);
        const auto plan = test->waitForLine("[1/2]", 15);
        const Result end = test->stop(SIGINT, 15);
        writing = false;
        older.join();
        EXPECT_EQ(first, "note: the installed fan service is older than v3; reinstall for "
                         "pressure and per-app data");
        EXPECT_TRUE(plan) << "the test runs";
        EXPECT_EQ(end.status, 130) << end.err;
        EXPECT_EQ(contents(world.settings), original);
    }
    {
        SCOPED_TRACE("a Mac the service only watches");
        World world("Mac14,2");
        auto test = world.test({"--quick"});
        const auto first = test->readLine(15);
        const auto plan = test->waitForLine("[1/2]", 15);
        const Result end = test->stop(SIGTERM, 15);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::regex_match(
            *first, std::regex(R"(note: read-only on this Mac \(.+\); modes are logged but )"
                               R"(macOS drives the fans)")))
            << *first;
        EXPECT_TRUE(plan) << "the test runs";
        EXPECT_EQ(end.status, 130);
        EXPECT_EQ(contents(world.settings), original);
    }
}

TEST(HeatTestEndToEnd, ReportRebuildsAFolder) {
    REQUIRE_ROOT(needsRoot);
    World world("Mac17,9", false);
    RunResult first{.spec = {"cpu", Mode::quiet, 0, 1},
                    .start = text::fromEpochSeconds(1741352709),
                    .baseline = 41.3,
                    .idleWait = 20,
                    .idleReached = true,
                    .peak = 80,
                    .opsPerSec = 800};
    RunResult second = first;
    second.spec.mode = Mode::max;
    second.start = text::fromEpochSeconds(1741352909);
    const std::string good = HeatTest::runsLine(first) + HeatTest::runsLine(second);
    const std::string tests = world.testsDir();
    const auto folder = [&](const std::string& name, std::optional<std::string> runs,
                            std::optional<std::string> context = std::nullopt) {
        const std::string dir = tests + "/" + name;
        fs::create_directories(dir);
        if (runs) std::ofstream(dir + "/runs.jsonl") << *runs;
        if (context) std::ofstream(dir + "/context.json") << *context;
        for (const auto& path : {tests, dir})
            lchown(path.c_str(), nobody, nogroup);
        return dir;
    };
    const auto report = [&](std::optional<std::string> dir) {
        return world.report(dir ? std::vector<std::string>{*dir} : std::vector<std::string>{});
    };

    // No tests at all.
    Result result = report(std::nullopt);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ventara: no runs.jsonl in \n");

    // Without an argument, the folder whose name sorts last.
    const std::string older = folder("2025-03-07_130000", good);
    const std::string latest =
        folder("2025-03-08_090000", good,
               R"({"model":"Mac99,1","room":"22.5","seconds":"60","seed":"42","started":"x"})");
    result = report(std::nullopt);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(linesOf(result.out).back(), "report: " + latest + "/report.md");
    EXPECT_FALSE(fs::exists(older + "/report.md"));
    EXPECT_NE(contents(latest + "/report.md")
                  .find("Mac Mac99,1, started 2025-03-07T13:05:09Z, 2 runs of 60 s, order "
                        "shuffled (seed 42). Power: unknown. Room: 22.5 °C."),
              std::string::npos);
    for (const char* file : {"runs.csv", "report.html", "context.json"})
        EXPECT_TRUE(fs::exists(latest + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(latest + "/samples.csv")) << "left as it was: missing";
    EXPECT_EQ(parseError(latest + "/report.html"), "");

    // A damaged line is skipped; without context.json: seed 0, 0 s, this
    // Mac's model, and a context.json with those.
    const std::string damaged = folder("damaged", "{\"spec\":\n" + good + "not json\n");
    result = report(damaged);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(contents(damaged + "/report.md")
                  .find("Mac Mac17,9, started 2025-03-07T13:05:09Z, 2 runs of 0 s, order "
                        "shuffled (seed 0). Power: unknown. Room: not given."),
              std::string::npos);
    EXPECT_EQ(contents(damaged + "/context.json"),
              R"({"model":"Mac17,9","room":"","seconds":"0","seed":"0",)"
              R"("started":"2025-03-07T13:05:09Z"})");

    // Nothing to rebuild from.
    const std::string none = folder("none", std::nullopt);
    result = report(none);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ventara: no runs.jsonl in " + none + "\n");
    const std::string broken = folder("broken", "{\"spec\":\nnot json\n");
    result = report(broken);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ventara: no finished runs in " + broken + "\n");
    EXPECT_EQ(result.out, "");
}

TEST(HeatTestEndToEnd, AClosedOutputEndsTheTestWithTheSettingsBack) {
    REQUIRE_ROOT(needsRoot);
    World world;
    auto test = world.test({"--quick", "--modes", "balanced", "--seconds", "20"});
    Watch watch;
    // The reader goes away once the run has borrowed the settings; the
    // test's next line, when idle is reached, finds nobody to read it.
    ASSERT_TRUE(watch.until(*test, world, "[1/1]", 20));
    ASSERT_TRUE(harness::waitUntil(
        [&] {
            watch.look(world);
            return !watch.settingsLabels.empty();
        },
        10));
    test->closeOutput();
    EXPECT_EQ(test->wait(60), 1);
    EXPECT_EQ(test->err(), "ventara: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(contents(world.settings), original);
}

// The test's label suspends the rules: a battery rule does not turn the run's
// max into quiet, and comes back once the user's settings are.
TEST(HeatTestEndToEnd, MeasuresItsOwnSettingWithABatteryRuleSet) {
    REQUIRE_ROOT(needsRoot);
    World world;
    world.mac.ctlOrThrow({"power", "battery"});
    const std::string withRule = "{ \"mode\": \"balanced\", \"rules\": [ {\"mode\": \"quiet\", "
                                 "\"power\": \"battery\"} ] }\n";
    world.writeSettings(withRule);
    ASSERT_TRUE(harness::waitUntil(
        [&] {
            const auto record = world.status();
            return record && record->rule == "on battery";
        },
        10));
    auto test = world.test({"--quick", "--modes", "max", "--seconds", "20"});
    ASSERT_EQ(test->readLine(15),
              "note: your rules are suspended while the test runs; it measures its own settings");
    // Every record under the test's label is the test's max, with no rule.
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (test->running() && std::chrono::steady_clock::now() < deadline) {
        const auto record = world.status();
        if (record && record->label) {
            seen.insert(std::string(modes::rawValue(record->mode)) + " " +
                        record->rule.value_or("(no rule)"));
        }
        test->readLine(0.25);
    }
    ASSERT_EQ(test->wait(30), 0) << test->err();
    EXPECT_EQ(seen, std::set<std::string>{"max (no rule)"});
    const auto runs = HeatTest::readRuns(contents(resultsOf(test->lines()) + "/runs.jsonl"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].spec.mode, Mode::max);
    EXPECT_EQ(runs[0].plugged, false);
    // The user's bytes back, and with them the battery rule.
    EXPECT_EQ(contents(world.settings), withRule);
    EXPECT_TRUE(harness::waitUntil(
        [&] {
            const auto record = world.status();
            return record && record->rule == "on battery" && record->mode == Mode::quiet;
        },
        10));
}

TEST(HeatTestEndToEnd, ASecondTestIsRefusedWhileOneRuns) {
    REQUIRE_ROOT(needsRoot);
    World world;
    auto first = world.test({"--quick", "--modes", "balanced", "--seconds", "20"});
    Watch watch;
    ASSERT_TRUE(untilBorrowed(*first, world, watch)) << first->err();
    const std::string borrowed = contents(world.settings);

    const Result second = harness::run(harness::binary("ventara"),
                                       {"test", "--quick", "--modes", "max"}, world.asUser(30));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "ventara: another heat test is running (pid " +
                              std::to_string(first->pid()) + "); wait for it to end or stop it\n");
    EXPECT_EQ(contents(world.settings), borrowed);

    // The first one's end still finds the user's own settings to put back.
    expectStoppedAndGivenBack(*first, world, SIGTERM);
}

TEST(HeatTestEndToEnd, AfterKillNineTheNextTestPutsTheSettingsBackFirst) {
    REQUIRE_ROOT(needsRoot);
    World world;
    {
        auto killed = world.test({"--quick", "--modes", "max", "--seconds", "20"});
        Watch watch;
        ASSERT_TRUE(untilBorrowed(*killed, world, watch)) << killed->err();
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->wait(10), 128 + SIGKILL);
    }
    // The run's settings are left in the file, the user's beside it.
    const auto left = Settings::parse(contents(world.settings));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->label, "heat-test cpu max #1");
    EXPECT_EQ(contents(world.kept()), original);

    auto next = world.test({"--quick", "--modes", "balanced", "--seconds", "20"});
    EXPECT_EQ(next->readLine(15), "a heat test that was stopped without putting your settings "
                                  "back left them in " +
                                      world.kept() + "; they are back now");
    Watch watch;
    ASSERT_TRUE(untilBorrowed(*next, world, watch)) << next->err();
    EXPECT_EQ(watch.settingsLabels, std::set<std::string>{"heat-test cpu balanced #1"});
    // The user's settings go back, not the dead test's.
    expectStoppedAndGivenBack(*next, world, SIGINT);
}

TEST(HeatTestEndToEnd, SignalsThatWereNotCaughtGiveTheSettingsBackToo) {
    REQUIRE_ROOT(needsRoot);
    World world;
    for (const int signal : {SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(signal));
        auto test = world.test({"--quick", "--modes", "balanced", "--seconds", "20"});
        Watch watch;
        ASSERT_TRUE(untilBorrowed(*test, world, watch)) << test->err();
        expectStoppedAndGivenBack(*test, world, signal);
    }
}

TEST(HeatTestEndToEnd, AFullDiskIsNamedAndTheSettingsStillGoBack) {
    REQUIRE_ROOT(needsRoot);
    World world("Mac17,9", true, "2m");
    // A load of 40 s: the run's rows of samples.csv then need more room than
    // the page its header stands in.
    auto test = world.test({"--quick", "--modes", "balanced", "--seconds", "40"});
    Watch watch;
    ASSERT_TRUE(untilBorrowed(*test, world, watch)) << test->err();
    // Full from the first run's idle wait on: its samples, its result and the
    // report find no room, putting the settings back needs none.
    world.fillHome();
    ASSERT_TRUE(watch.until(*test, world, "done; your fan settings are restored", 120))
        << test->err();
    EXPECT_EQ(test->wait(30), 1) << test->err();
    while (test->readLine(1)) {
    }
    const std::string dir = resultsOf(test->lines());
    std::vector<std::string> said;
    for (const auto& line : test->lines())
        said.push_back(unstamped(line));
    const auto has = [&](const std::string& line) {
        return std::find(said.begin(), said.end(), line) != said.end();
    };
    const std::string full = ": No space left on device";
    for (const char* file : {"/samples.csv", "/runs.jsonl"})
        EXPECT_TRUE(has("could not write " + dir + file + full)) << file;
    // Putting the settings back frees the room of the run's settings file,
    // which the first small file written after it may take; the report and
    // its page find none.
    for (const char* file : {"/report.md", "/report.html"})
        EXPECT_TRUE(has("(unstamped) could not write " + dir + file + full)) << file;
    EXPECT_TRUE(has("(unstamped) could not write " + dir + "/runs.csv" + full) ||
                fs::exists(dir + "/runs.csv"));
    EXPECT_FALSE(has("(unstamped) report: " + dir + "/report.md"));
    EXPECT_EQ(contents(world.settings), original);
    EXPECT_FALSE(fs::exists(world.kept()));
    // No row cut in half: the file is as it was before the run's rows.
    EXPECT_EQ(contents(dir + "/samples.csv"), std::string(HeatTest::samplesHeader) + "\n");
}

TEST(HeatTestEndToEnd, AChangeDuringTheTestIsKeptAndStopsIt) {
    REQUIRE_ROOT(needsRoot);
    World world;
    auto test = world.test({"--quick", "--modes", "max", "--seconds", "20"});
    Watch watch;
    ASSERT_TRUE(watch.until(*test, world, "idle reached", 40)) << test->err();
    ASSERT_TRUE(harness::waitUntil([&] { return threads(test->pid()) > 2; }, 10));
    // The user picks performance with a floor of 33 in the menu bar app,
    // which writes the file whole, without a label.
    Settings mine(Mode::performance, 33, true, std::string(Curve::defaultText));
    const std::string theirs = mine.encoded();
    std::ofstream(world.settings + ".tmp", std::ios::binary) << theirs;
    ASSERT_EQ(std::rename((world.settings + ".tmp").c_str(), world.settings.c_str()), 0);
    lchown(world.settings.c_str(), nobody, nogroup);

    EXPECT_TRUE(watch.until(*test, world,
                            "your fan settings were changed during the test; stopping and "
                            "keeping them",
                            10))
        << test->err();
    EXPECT_EQ(test->wait(30), 1) << test->err();
    EXPECT_EQ(contents(world.settings), theirs);
    EXPECT_FALSE(fs::exists(world.kept()));
    // The service follows the user's choice; the test keeps no second of it.
    ASSERT_TRUE(harness::waitUntil(
        [&] {
            const auto record = world.status();
            return record && record->mode == Mode::performance && !record->label;
        },
        5));
    const std::string dir = resultsOf(test->lines());
    const auto rows = HeatTest::readSamplesCsv(contents(dir + "/samples.csv"));
    EXPECT_FALSE(rows.empty());
    size_t load = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(row.run, "heat-test cpu max #1");
        load += row.sample.phase == "load";
    }
    EXPECT_LT(load, 20u);
    EXPECT_EQ(contents(dir + "/runs.jsonl"), "");
    EXPECT_FALSE(fs::exists(dir + "/report.md"));
}
