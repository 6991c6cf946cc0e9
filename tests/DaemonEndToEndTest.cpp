#include "FanCore/Control/Settings.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Hardware/FanController.h"
#include "tests/Harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// The fan service run as the real binary, as root, against a virtual Mac on
// this process's socket, with its status file and log in a private folder.
// The tests follow it second by second through its console lines, its
// status records and the fans as the virtual Mac's SMC reports them.

using harness::VirtualMac;

namespace {

namespace fs = std::filesystem;

// The service runs as root, in a private mount namespace.
constexpr const char* needsRoot = "the fan service needs root";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string settingsText(const char* mode, double floor = 0, bool boost = false,
                         const char* curve = "45:0,60:25,75:60,85:100") {
    return Settings(*modes::fromRawValue(mode), floor, boost, curve).encoded();
}

// A console line without its "yyyy-MM-dd HH:mm:ss  " time.
std::string text(const std::string& line) {
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");
    return std::regex_search(line, stamped) ? line.substr(21) : "(unstamped) " + line;
}

// One running service with its own folders.
class Service {
  public:
    Service(const VirtualMac& mac, const std::string& settingsPath)
        : settings(settingsPath),
          process_(harness::binary("ventara"), {"daemon", "--settings", settingsPath},
                   {.env = mac.env(), .isolateIn = dir_.path()}) {}

    const std::string settings;

    std::optional<Status> status() const { return Status::read(dir_ / "run/ventara.json"); }

    /// Waits for a status record newer than every one seen so far that meets
    /// `condition`; the record, or absent at the deadline.
    std::optional<Status> next(const std::function<bool(const Status&)>& condition,
                               double timeout = 10) {
        std::optional<Status> found;
        harness::waitUntil(
            [&] {
                const auto record = status();
                if (!record || (seen_ && record->time <= *seen_)) return false;
                seen_ = record->time;
                if (!condition(*record)) return false;
                found = record;
                return true;
            },
            timeout);
        return found;
    }
    std::optional<Status> next(double timeout = 5) {
        return next([](const Status&) { return true; }, timeout);
    }

    /// Every record of the daily log, in order.
    std::vector<Status> log() const {
        std::vector<std::string> days;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir_ / "log/ventara", ignored))
            days.push_back(entry.path().string());
        std::sort(days.begin(), days.end());
        std::vector<Status> records;
        for (const auto& day : days) {
            std::ifstream in(day);
            for (std::string line; std::getline(in, line);) {
                if (auto record = Status::decode(line)) records.push_back(*record);
            }
        }
        return records;
    }

    /// The next console line with `fragment`, without its time; empty at the deadline.
    std::string line(std::string_view fragment, double timeout = 10) {
        const auto found = process_.waitForLine(fragment, timeout);
        return found ? text(*found) : "";
    }
    /// Every console line so far, without their times.
    std::vector<std::string> lines() {
        while (process_.readLine(0.2)) {
        }
        std::vector<std::string> out;
        for (const auto& line : process_.lines())
            out.push_back(text(line));
        return out;
    }

    harness::Process& process() { return process_; }
    /// The folder its fixed paths live in, for programs run beside it.
    const std::string& folder() const { return dir_.path(); }

  private:
    harness::TempDir dir_;
    harness::Process process_;
    std::optional<Instant> seen_;
};

// The fans as the virtual Mac's SMC has them now.
std::vector<Fan> fans() {
    FanController fc;
    return fc.fans();
}

bool steeredTo(const std::vector<double>& targets) {
    const auto now = fans();
    if (now.size() != targets.size()) return false;
    for (size_t i = 0; i < now.size(); ++i) {
        if (!now[i].manual || std::abs(now[i].target - targets[i]) > 0.01) return false;
    }
    return true;
}

bool allAutomatic() {
    const auto now = fans();
    return !now.empty() &&
           std::none_of(now.begin(), now.end(), [](const Fan& fan) { return fan.manual; });
}

// A Mac17,9 virtual Mac at 60 °C on this process's socket, run as a plain
// process so that a test can stop it (SIGSTOP) while the service waits on it.
std::unique_ptr<harness::Process> stoppableVirtualMac() {
    const std::string& socket = harness::processSocket();
    auto vmac = std::make_unique<harness::Process>(
        harness::binary("ventara-vmac"),
        std::vector<std::string>{"serve", "--model", "Mac17,9", "--socket", socket});
    if (!harness::waitUntil([&] { return harness::vmacAnswers(socket); }, 10) ||
        harness::run(harness::binary("ventara-vmac"), {"ctl", "--socket", socket, "temp", "60"})
                .status != 0)
        throw std::runtime_error("the virtual Mac did not come up on " + socket);
    return vmac;
}

// Settings with rules, as `ventara rules add` writes them.
std::string withRules(const std::string& settings, const char* rules) {
    Settings out = *Settings::parse(settings);
    out.kept["rules"] = nlohmann::json::parse(rules);
    return out.encoded();
}

// A file's whole content; absent when it cannot be read.
std::optional<std::string> contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seconds from `from` to the record's time.
double secondsAfter(Instant from, const Status& record) {
    return text::epochSeconds(record.time) - text::epochSeconds(from);
}

// The error text of a refused write of the virtual Mac, as a root process gets it.
const std::string refused = "cannot write SMC key F0md (code 134)";

} // namespace

TEST(DaemonEndToEnd, NeedsASettingsPath) {
    VirtualMac mac("Mac17,9", harness::processSocket());
    const auto result =
        harness::run(harness::binary("ventara"), {"daemon", "--settings"}, {.env = mac.env()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ventara: daemon needs --settings <path>\n");
}

TEST(DaemonEndToEnd, FollowsTheSettingsFile) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "70"});
    harness::TempDir home;
    Service service(mac, home / "settings.json");

    // No file: auto, the fans with macOS, the note kept in every record.
    const std::string missing = "settings file missing; running auto";
    EXPECT_EQ(service.line("settings file"), missing);
    auto record = service.next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mode, Mode::automatic);
    EXPECT_EQ(record->note, missing);
    EXPECT_EQ(record->target, std::nullopt);
    EXPECT_EQ(record->temp, 70);
    EXPECT_EQ(record->model, "Mac17,9");
    EXPECT_EQ(record->readOnly, std::nullopt);
    EXPECT_EQ(record->error, std::nullopt);
    EXPECT_TRUE(allAutomatic());

    // Balanced at 70 °C: 48.33 % of each fan's range, with no ramp on the first second.
    writeFile(service.settings, settingsText("balanced"));
    const double balanced = 25 + 35 * 10.0 / 15;
    record = service.next([](const Status& r) { return r.mode == Mode::balanced; });
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->target);
    EXPECT_NEAR(*record->target, balanced, 1e-9);
    EXPECT_EQ(record->note, std::nullopt);
    const double balancedRPM = float(2317 + balanced / 100 * (7826 - 2317));
    EXPECT_TRUE(steeredTo({balancedRPM, balancedRPM}));
    ASSERT_EQ(record->fans.size(), 2u);
    EXPECT_EQ(record->fans[1].target, balancedRPM);

    // Max: rising 10 points a second up to 100.
    writeFile(service.settings, settingsText("max"));
    record = service.next([](const Status& r) { return r.target == 100; }, 15);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mode, Mode::max);
    EXPECT_TRUE(steeredTo({7826, 7826}));
    const auto climb = service.log();
    std::vector<double> targets;
    for (const auto& r : climb) {
        if (r.mode == Mode::max && r.target) targets.push_back(*r.target);
    }
    ASSERT_GE(targets.size(), 2u);
    EXPECT_NEAR(targets[0], balanced + 10, 1e-9);

    // Unreadable: the last good settings stay in force.
    writeFile(service.settings, "{\"mode\": ");
    const std::string unreadable = "settings file unreadable; keeping max";
    EXPECT_EQ(service.line("settings file"), unreadable);
    record = service.next([&](const Status& r) { return r.note == unreadable; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, unreadable);
    EXPECT_EQ(record->mode, Mode::max);
    EXPECT_EQ(record->target, 100);
    ASSERT_TRUE(service.next());

    // Each change printed once, and nothing else.
    const std::vector<std::string> expected = {
        "Ventara daemon started on Mac17,9; settings " + service.settings,
        "fan control on (known hardware)",
        missing,
        "mode auto floor 0 boost true",
        "mode balanced floor 0 boost false",
        "mode max floor 0 boost false",
        unreadable,
    };
    EXPECT_EQ(service.lines(), expected);
}

TEST(DaemonEndToEnd, RefusedWritesBackOff) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    mac.ctlOrThrow({"refuse-writes", "on"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    Service service(mac, home / "settings.json");

    const std::string first =
        "Mac refused fan control (" + refused + "); handed back to macOS, retrying in ";
    const std::string countdown = "Mac refused fan control; handed back to macOS, retrying in ";
    // After the third refusal, 30 s of hands off, then a new try that starts 60 s.
    ASSERT_TRUE(service.next([&](const Status& r) { return r.error == first + "60s"; }, 40));
    EXPECT_TRUE(allAutomatic());

    // The log has every second up to the one just seen once the next is out.
    ASSERT_TRUE(service.next());
    std::vector<std::string> errors;
    for (const auto& r : service.log()) {
        errors.push_back(r.error.value_or("(none)"));
        if (errors.back() == first + "60s") break;
    }
    ASSERT_GE(errors.size(), 5u);
    EXPECT_EQ(errors[0], "fan write failed (" + refused + "); retrying");
    EXPECT_EQ(errors[1], "fan write failed (" + refused + "); retrying");
    EXPECT_EQ(errors[2], first + "30s");
    EXPECT_EQ(errors.back(), first + "60s");
    // In between, whole seconds counting down to the end of the period.
    static const std::regex left("^" + countdown + R"((\d+)s$)");
    int previous = 30;
    for (size_t i = 3; i + 1 < errors.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(errors[i], match, left)) << errors[i];
        const int seconds = std::stoi(match[1]);
        EXPECT_LT(seconds, previous);
        previous = seconds;
    }
    EXPECT_LE(previous, 1);
    EXPECT_GE(errors.size(), 3u + 28u);

    // In the console each change once, its note cut at 60 characters.
    const auto printed = service.lines();
    const std::string prefix = "mode max floor 0 boost false | ";
    const std::vector<std::string> start = {
        prefix + errors[0].substr(0, 60),
        prefix + errors[2].substr(0, 60),
        prefix + errors[3].substr(0, 60),
    };
    EXPECT_NE(std::search(printed.begin(), printed.end(), start.begin(), start.end()),
              printed.end());

    // The same settings written again leave the back-off in place...
    mac.ctlOrThrow({"refuse-writes", "off"});
    writeFile(service.settings, settingsText("max"));
    ASSERT_TRUE(service.next());
    auto record = service.next();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->error && record->error->starts_with(countdown))
        << record->error.value_or("");
    EXPECT_TRUE(allAutomatic());
    // ...other settings lift it at once.
    writeFile(service.settings, settingsText("max", 20));
    record = service.next([](const Status& r) { return r.target == 100; }, 5);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->error, std::nullopt);
    EXPECT_TRUE(steeredTo({7826, 7826}));
}

TEST(DaemonEndToEnd, AStalledFanIsHandedBackAndAtTheThirdStallBlocked) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    Service service(mac, home / "settings.json");
    ASSERT_TRUE(service.next([](const Status& r) { return r.target == 100; }, 15));

    mac.ctlOrThrow({"stall", "0", "on"});
    const auto stalled = service.next([](const Status& r) { return r.error.has_value(); }, 40);
    ASSERT_TRUE(stalled);
    static const std::regex message(
        R"(^fan 0 not following \((\d+) of 7826 rpm for 15 s\); handed back to macOS$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*stalled->error, match, message)) << *stalled->error;
    EXPECT_LT(std::stoi(match[1]), 2317);
    EXPECT_EQ(stalled->target, std::nullopt);

    // The fan fell below its minimum a little after the stall began, and the
    // guard waited 15 s from the first second it saw it so.
    const auto records = service.log();
    const auto firstSeen = std::find_if(records.begin(), records.end(), [](const Status& r) {
        return r.fans.size() == 2 && r.fans[0].rpm < r.fans[0].min;
    });
    ASSERT_NE(firstSeen, records.end());
    EXPECT_NEAR(text::epochSeconds(stalled->time) - text::epochSeconds(firstSeen->time), 15, 0.5);
    EXPECT_EQ(service.line("not following"),
              "mode max floor 0 boost false | " + stalled->error->substr(0, 60));

    // The first stalls block nothing: the next second takes the fans again...
    const auto retaken = service.next();
    ASSERT_TRUE(retaken);
    EXPECT_EQ(retaken->target, 100);
    EXPECT_EQ(retaken->error, std::nullopt);

    // ...but those seconds do not clear the count while the fan still does
    // not follow: the third stall in a row backs the service off.
    const auto third = service.next(
        [](const Status& r) { return r.error && r.error->find("retrying") != std::string::npos; },
        45);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->error->ends_with("; handed back to macOS, retrying in 30s"))
        << *third->error;
    const auto blocked = service.next();
    ASSERT_TRUE(blocked);
    static const std::regex countdown(
        R"(^Mac refused fan control; handed back to macOS, retrying in (\d+)s$)");
    ASSERT_TRUE(std::regex_match(*blocked->error, match, countdown)) << *blocked->error;
    EXPECT_GE(std::stoi(match[1]), 27);
    EXPECT_LE(std::stoi(match[1]), 29);
    EXPECT_EQ(blocked->target, std::nullopt);
    EXPECT_TRUE(allAutomatic());

    // Three stall notes in all, with seconds of control between them.
    std::vector<std::string> notes;
    for (const auto& r : service.log()) {
        if (r.error && r.error->find("not following") != std::string::npos)
            notes.push_back(*r.error);
    }
    EXPECT_EQ(notes.size(), 3u);
    mac.ctlOrThrow({"stall", "0", "off"});
}

TEST(DaemonEndToEnd, SleepAndWake) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    Service service(mac, home / "settings.json");
    ASSERT_TRUE(service.next([](const Status& r) { return r.target == 100; }, 15));
    ASSERT_TRUE(steeredTo({7826, 7826}));

    // The virtual Mac waits for the service's acknowledgements, which come
    // only after the hand-back.
    EXPECT_EQ(mac.ctlOrThrow({"sleep"}),
              "asleep; may-sleep acknowledged by 1 of 1, will-sleep by 1 of 1\n");
    EXPECT_TRUE(allAutomatic());
    EXPECT_EQ(service.line("sleep:"), "sleep: fans handed back to macOS");
    for (int second = 0; second < 2; ++second) {
        const auto record = service.next([](const Status& r) { return r.error == "asleep"; });
        ASSERT_TRUE(record);
        EXPECT_EQ(record->target, std::nullopt);
        for (const auto& fan : record->fans)
            EXPECT_EQ(fan.target, std::nullopt);
        EXPECT_TRUE(allAutomatic());
    }

    EXPECT_EQ(mac.ctlOrThrow({"wake"}), "awake; powered-on sent to 1 subscriber\n");
    EXPECT_EQ(service.line("wake:"), "wake: taking control again");
    const auto awake = service.next([](const Status& r) { return r.error != "asleep"; }, 3);
    ASSERT_TRUE(awake);
    EXPECT_EQ(awake->target, 100);
    EXPECT_EQ(awake->error, std::nullopt);
    EXPECT_TRUE(steeredTo({7826, 7826}));
}

TEST(DaemonEndToEnd, StopSignalsWaitForThePassAndHandTheFansBack) {
    REQUIRE_ROOT(needsRoot);
    // Held still while the service is inside a pass.
    const auto vmac = stoppableVirtualMac();
    const std::string& socket = harness::processSocket();
    const harness::Env env = {{"VENTARA_VMAC", socket}};
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        harness::TempDir dir;
        harness::Process service(harness::binary("ventara"),
                                 {"daemon", "--settings", home / "settings.json"},
                                 {.env = env, .isolateIn = dir.path()});
        const auto status = [&] { return Status::read(dir / "run/ventara.json"); };
        ASSERT_TRUE(harness::waitUntil([&] { return status() && status()->target == 100; }, 15));
        const Instant last = status()->time;
        ASSERT_TRUE(harness::waitUntil([&] { return status()->time > last; }, 5));
        // The pass has just published; its next one stops at the SMC with the fan lock held.
        kill(vmac->pid(), SIGSTOP);
        ASSERT_TRUE(harness::waitUntil(
            [&] {
                return text::epochSeconds(text::now()) - text::epochSeconds(status()->time) > 1.5;
            },
            5));
        service.signal(signal);
        EXPECT_EQ(service.waitForLine("stopped", 1), std::nullopt) << "the stop waits for the pass";
        EXPECT_TRUE(service.running());
        kill(vmac->pid(), SIGCONT);
        EXPECT_EQ(service.wait(30), 0);
        const auto result = service.stop(SIGKILL); // only collects the rest of the output
        EXPECT_NE(result.out.find("  stopped: fans handed back to macOS\n"), std::string::npos)
            << result.out;
        EXPECT_TRUE(allAutomatic());
    }
}

TEST(DaemonEndToEnd, UntestedModelOnlyWatches) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac14,2", harness::processSocket());
    // Hot enough for the safety latch: still nothing is written.
    mac.ctlOrThrow({"temp", "96"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    Service service(mac, home / "settings.json");
    const std::string reason = "Mac14,2 has no tested fan profile yet; macOS keeps the fans (run "
                               "`ventara profile` and add it)";
    EXPECT_EQ(service.line("read-only"), "read-only: " + reason);
    for (int second = 0; second < 3; ++second)
        ASSERT_TRUE(service.next());

    // The status file is written just before the log line of the same second.
    std::vector<Status> records;
    ASSERT_TRUE(harness::waitUntil([&] { return (records = service.log()).size() >= 3; }, 5));
    for (const auto& r : records) {
        EXPECT_EQ(r.readOnly, reason);
        EXPECT_EQ(r.target, std::nullopt);
        EXPECT_FALSE(r.safety);
        EXPECT_EQ(r.mode, Mode::max);
        ASSERT_EQ(r.fans.size(), 2u);
        for (const auto& fan : r.fans)
            EXPECT_EQ(fan.target, std::nullopt);
    }
    // The firmware's own curve drives them (at full speed at 96 °C).
    EXPECT_TRUE(allAutomatic());
}

TEST(DaemonEndToEnd, SafetyLatchInAuto) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("auto"));
    Service service(mac, home / "settings.json");
    EXPECT_EQ(service.line("mode auto"), "mode auto floor 0 boost false");

    mac.ctlOrThrow({"temp", "96"});
    auto record = service.next([](const Status& r) { return r.safety; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->target, 100);
    EXPECT_EQ(record->mode, Mode::automatic);
    EXPECT_EQ(service.line("SAFETY"), "mode auto floor 0 boost false SAFETY");
    EXPECT_TRUE(steeredTo({7826, 7826}));

    // Latched down to 88 °C...
    mac.ctlOrThrow({"temp", "88"});
    record = service.next([](const Status& r) { return r.temp == 88; });
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->safety);
    EXPECT_EQ(record->target, 100);
    // ...released below it: auto leaves the fans to macOS again.
    mac.ctlOrThrow({"temp", "87.9"});
    record = service.next([](const Status& r) { return !r.safety; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->temp, 87.9);
    EXPECT_EQ(record->target, std::nullopt);
    EXPECT_EQ(service.line("mode auto"), "mode auto floor 0 boost false");
    EXPECT_TRUE(allAutomatic());
}

TEST(DaemonEndToEnd, OutlivesTheVirtualMac) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    writeFile(home / "settings.json", settingsText("max"));
    Service service(mac, home / "settings.json");
    ASSERT_TRUE(service.next([](const Status& r) { return r.target == 100; }, 15));

    mac.stop();
    // Still publishing every second, with nothing to read and nothing steered.
    for (int second = 0; second < 3; ++second) {
        const auto record = service.next([](const Status& r) { return r.fans.empty(); });
        ASSERT_TRUE(record);
        EXPECT_EQ(record->temp, std::nullopt);
        EXPECT_EQ(record->target, std::nullopt);
        EXPECT_EQ(record->temps.value_or(std::map<std::string, double>{}).size(), 0u);
    }
    EXPECT_TRUE(service.process().running());

    mac.start();
    mac.ctlOrThrow({"temp", "60"});
    const auto back = service.next([](const Status& r) { return r.target == 100; }, 15);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->temp, 60);
    EXPECT_EQ(back->fans.size(), 2u);
    EXPECT_TRUE(steeredTo({7826, 7826}));
}

TEST(DaemonEndToEnd, HostileSettingsFilesAreNotRead) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    // The user's folders, owned by an ordinary user (nobody), and folders of
    // root's that the user cannot read, each with settings that would switch
    // to max and publish their label.
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    harness::TempDir base, elsewhere;
    chmod(base.path().c_str(), 0755);
    const std::string home = base / "home", library = home + "/Library",
                      folder = library + "/Ventara", path = folder + "/settings.json";
    const auto give = [&](const std::string& what) {
        ASSERT_EQ(lchown(what.c_str(), user, group), 0) << what;
    };
    for (const std::string& each : {home, library, folder}) {
        ASSERT_EQ(mkdir(each.c_str(), 0755), 0);
        give(each);
    }
    const std::string good = settingsText("quiet");
    writeFile(path, good);
    give(path);
    Settings leaked(Mode::max, 0, false, "45:0,60:25,75:60,85:100");
    leaked.label = "secret";
    const std::string secretFolder = elsewhere / "Ventara";
    ASSERT_EQ(mkdir(secretFolder.c_str(), 0700), 0);
    for (const std::string& each : {elsewhere / "settings.json", secretFolder + "/settings.json"})
        writeFile(each, leaked.encoded());

    Service service(mac, path);
    EXPECT_EQ(service.line("mode quiet"), "mode quiet floor 0 boost false");

    // Each is made beside what it replaces and swapped in at once, so the
    // service never sees the path missing or half written.
    const std::string staged = base / "staged";
    const auto swapIn = [&](const std::string& target) {
        ASSERT_EQ(renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE), 0)
            << target;
    };
    const auto link = [&](const std::string& target) {
        ASSERT_EQ(symlink(target.c_str(), staged.c_str()), 0);
        give(staged);
    };
    struct Case {
        const char* what;
        std::function<void()> make, undo;
    };
    const Case cases[] = {
        {"a FIFO",
         [&] {
             ASSERT_EQ(mkfifo(staged.c_str(), 0644), 0);
             give(staged);
             swapIn(path);
         },
         [&] { swapIn(path); }},
        {"a file over 64 KiB",
         [&] {
             writeFile(staged, good + std::string(64 * 1024, ' '));
             give(staged);
             swapIn(path);
         },
         [&] { swapIn(path); }},
        {"a file with a second link",
         [&] {
             writeFile(staged, good);
             give(staged);
             ASSERT_EQ(::link(staged.c_str(), (base / "second-link").c_str()), 0);
             swapIn(path);
         },
         [&] { swapIn(path); }},
        {"the file a link to a root-only file",
         [&] {
             link(elsewhere / "settings.json");
             swapIn(path);
         },
         [&] { swapIn(path); }},
        {"its folder a link to a root-only folder",
         [&] {
             link(secretFolder);
             swapIn(folder);
         },
         [&] { swapIn(folder); }},
        {"a folder above a link to a root-only folder",
         [&] {
             link(elsewhere.path());
             swapIn(library);
         },
         [&] { swapIn(library); }},
        {"its folder closed to the user", [&] { ASSERT_EQ(chmod(folder.c_str(), 0), 0); },
         [&] { ASSERT_EQ(chmod(folder.c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(service.line("settings file", 5), "settings file unreadable; keeping quiet");
        // The record of the second that printed it may still be on its way.
        ASSERT_TRUE(service.next());
        const auto record = service.next();
        ASSERT_TRUE(record) << "the service goes on every second";
        EXPECT_EQ(record->mode, Mode::quiet);
        EXPECT_EQ(record->note, "settings file unreadable; keeping quiet");
        c.undo();
        std::filesystem::remove(staged);
        ASSERT_TRUE(service.next([](const Status& r) { return !r.note; }, 5))
            << "the user's own file is followed again";
    }
    EXPECT_TRUE(service.process().running());
    // Nothing of root's ever reached a record.
    for (const auto& r : service.log()) {
        EXPECT_NE(r.mode, Mode::max);
        EXPECT_EQ(r.label, std::nullopt);
    }
}

TEST(DaemonEndToEnd, LongSettingsNoteIsPrintedOnOneLineAndKeptWhole) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    harness::TempDir home;
    // A curve text with a line feed that would forge a stop line.
    const std::string curve =
        "60:10,70:20,80:not-a-number,90:100\n2025-01-01 00:00:00  stopped: fans handed back to "
        "macOS";
    writeFile(home / "settings.json", settingsText("custom", 0, false, curve.c_str()));
    Service service(mac, home / "settings.json");
    const std::string note = "custom curve \"" + curve + "\" is invalid; running balanced";
    std::string printed = note;
    printed.replace(printed.find('\n'), 1, "\\n");
    EXPECT_EQ(service.line("custom curve"), printed);
    const auto record = service.next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, note);
    EXPECT_EQ(record->mode, Mode::balanced);
    const auto lines = service.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stopped: fans handed back to macOS"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "(unstamped) 2025-01-01 00:00:00  stopped: "
                         "fans handed back to macOS"),
              0);
}

// Whatever happens to the service's standard output, the fans stay watched.
TEST(DaemonEndToEnd, SurvivesAClosedOutput) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    const std::string path = home / "settings.json";
    writeFile(path, settingsText("max"));
    // A reader that went away, and an output closed from the start (as a
    // service manager may leave it).
    for (const bool fromTheStart : {false, true}) {
        SCOPED_TRACE(fromTheStart ? "closed from the start" : "reader gone");
        writeFile(path, settingsText("max"));
        harness::TempDir dir;
        std::vector<std::string> args = {harness::binary("ventara"), "daemon", "--settings", path};
        if (fromTheStart) args.insert(args.begin(), {"-c", R"(exec "$0" "$@" >&-)"});
        harness::Process service(
            fromTheStart ? "sh" : args.front(),
            fromTheStart ? args : std::vector<std::string>(args.begin() + 1, args.end()),
            {.env = mac.env(), .isolateIn = dir.path()});
        const auto status = [&] { return Status::read(dir / "run/ventara.json"); };
        ASSERT_TRUE(harness::waitUntil([&] { return status() && status()->target == 100; }, 15));
        if (!fromTheStart) {
            ASSERT_TRUE(service.waitForLine("mode max"));
            service.closeOutput();
        }
        // A change of mode makes the service print; it follows on regardless.
        writeFile(path, settingsText("quiet"));
        ASSERT_TRUE(harness::waitUntil(
            [&] { return status() && status()->mode == Mode::quiet && status()->target; }, 10));
        const Instant seen = status()->time;
        ASSERT_TRUE(harness::waitUntil([&] { return status() && status()->time > seen; }, 5));
        EXPECT_TRUE(service.running());
        EXPECT_EQ(service.stop(SIGTERM).status, 0);
        EXPECT_TRUE(allAutomatic());
    }
}

// A log that reaches the process's file size limit (a full disk is alike)
// loses lines, never the service nor a line's end.
TEST(DaemonEndToEnd, SurvivesALogAtItsSizeLimit) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    harness::TempDir home, dir;
    const std::string path = home / "settings.json";
    writeFile(path, settingsText("max"));
    // 24 blocks of 512 bytes (or of 1 KiB, as the shell counts them): room
    // for the status file, and for a few seconds of the log.
    harness::Process service("sh",
                             {"-c", R"(ulimit -f 24 && exec "$0" "$@")", harness::binary("ventara"),
                              "daemon", "--settings", path},
                             {.env = mac.env(), .isolateIn = dir.path()});
    const auto logSize = [&] {
        std::uintmax_t size = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir / "log/ventara", error))
            size += entry.file_size();
        return size;
    };
    // The log stops growing at the limit while the status file goes on: three
    // new records with no new log line.
    std::uintmax_t size = 0;
    Instant last{};
    int unlogged = 0;
    ASSERT_TRUE(harness::waitUntil(
        [&] {
            if (!service.running()) return true;
            const auto record = Status::read(dir / "run/ventara.json");
            if (!record || record->time <= last) return false;
            last = record->time;
            const auto now = logSize();
            unlogged = now > 0 && now == size ? unlogged + 1 : 0;
            size = now;
            return unlogged == 3;
        },
        30))
        << "the log reached " << size << " bytes";
    ASSERT_TRUE(service.running()) << "the service ended when its log reached " << size << " bytes";
    EXPECT_TRUE(service.running());
    // Every line of the log is whole.
    for (const auto& entry : fs::directory_iterator(dir / "log/ventara")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content.back(), '\n');
        size_t lines = 0;
        for (size_t start = 0; start < content.size(); ++lines) {
            const size_t end = content.find('\n', start);
            EXPECT_TRUE(Status::decode(content.substr(start, end - start))) << "line " << lines;
            start = end + 1;
        }
        EXPECT_GT(lines, 0u);
    }
    EXPECT_EQ(service.stop(SIGTERM).status, 0);
}

// A virtual Mac that stops answering holds neither a pass nor a stop for
// long: the pass gives up its calls after a few silent seconds, and the stop
// is carried out within seconds, saying that the fans could not be handed
// back.
TEST(DaemonEndToEnd, AStopIsCarriedOutWithinSecondsWhenTheSMCStopsAnswering) {
    REQUIRE_ROOT(needsRoot);
    const auto vmac = stoppableVirtualMac();
    const std::string& socket = harness::processSocket();
    harness::TempDir home, dir;
    writeFile(home / "settings.json", settingsText("max"));
    harness::Process service(harness::binary("ventara"),
                             {"daemon", "--settings", home / "settings.json"},
                             {.env = {{"VENTARA_VMAC", socket}}, .isolateIn = dir.path()});
    const auto status = [&] { return Status::read(dir / "run/ventara.json"); };
    ASSERT_TRUE(harness::waitUntil([&] { return status() && status()->target == 100; }, 15));

    kill(vmac->pid(), SIGSTOP);
    // Well inside a pass that waits for the SMC.
    const Instant last = status()->time;
    ASSERT_TRUE(harness::waitUntil(
        [&] { return text::epochSeconds(text::now()) - text::epochSeconds(last) > 2.5; }, 5));
    const auto signalled = std::chrono::steady_clock::now();
    service.signal(SIGTERM);
    const auto ended = service.wait(30);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    kill(vmac->pid(), SIGCONT);
    EXPECT_EQ(ended, 0);
    EXPECT_LT(seconds, 20); // it took 30 s when every call waited out its own timeout
    const auto result = service.stop(SIGKILL); // only collects the rest of the output
    EXPECT_NE(result.out.find("  stopped: the SMC does not answer; fans not handed back\n"),
              std::string::npos)
        << result.out;
}

TEST(DaemonEndToEnd, APowerRuleFollowsThePowerSourceWithinTwoSeconds) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "70"});
    mac.ctlOrThrow({"power", "ac"});
    // A user's home, where `ventara rules` adds the rule as that user.
    harness::TempDir base;
    chmod(base.path().c_str(), 0755);
    const std::string home = base / "home";
    const std::string folder = home + "/Library/Application Support/Ventara";
    fs::create_directories(folder);
    for (std::string path = folder; path.size() >= home.size();
         path = fs::path(path).parent_path().string()) {
        ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
    }
    const std::string settings = folder + "/settings.json";
    writeFile(settings, settingsText("balanced", 20));
    ASSERT_EQ(lchown(settings.c_str(), 65534, 65534), 0);
    Service service(mac, settings);
    const auto rules = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "rules");
        return harness::run(harness::binary("ventara"), args,
                            {.env = {{"HOME", home}},
                             .isolateIn = service.folder(),
                             .user = std::pair<uid_t, gid_t>{65534, 65534}});
    };
    auto record = service.next([](const Status& r) { return r.mode == Mode::balanced; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rule, std::nullopt);
    EXPECT_EQ(record->plugged, true);
    const auto added = rules({"add", "--battery", "--mode", "quiet"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "added rule 1: on battery \u2192 quiet\n");
    EXPECT_EQ(Settings::parse(*contentOf(settings))->kept["rules"],
              nlohmann::json::parse(R"([{"mode":"quiet","power":"battery"}])"));
    // As root it would make the user's file root's: refused.
    const auto asRoot = harness::run(harness::binary("ventara"), {"rules"}, {.env = {{"HOME", home}}});
    EXPECT_EQ(asRoot.status, 2);
    EXPECT_EQ(asRoot.err, "ventara: run rules as yourself, not root (the settings file is yours)\n");
    // Read once the file changed: still the user's choice on AC.
    record = service.next([](const Status& r) { return r.mode == Mode::balanced; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rule, std::nullopt);

    const Instant unplugged = text::now();
    mac.ctlOrThrow({"power", "battery"});
    record = service.next([](const Status& r) { return r.mode == Mode::quiet; });
    ASSERT_TRUE(record);
    EXPECT_LE(secondsAfter(unplugged, *record), 2);
    EXPECT_EQ(record->rule, "on battery");
    EXPECT_EQ(record->plugged, false);
    EXPECT_EQ(service.line("on battery"), "mode quiet floor 20 boost false (on battery)");
    // The fans fall 3 points a second to the quiet curve's 31.7 % at 70 °C.
    const double quiet = 20 + 35 * 5.0 / 15;
    record = service.next(
        [&](const Status& r) { return r.target && std::abs(*r.target - quiet) < 1e-9; }, 15);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rule, "on battery");

    // `status` names the rule from the service's fresh record.
    const auto shown = harness::run(harness::binary("ventara"), {"status"},
                                    {.env = mac.env(), .isolateIn = service.folder()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("control: on (Mac17,9 profile)\nrule: on battery (mode quiet)\nfan 0"),
              std::string::npos)
        << shown.out;
    // `ventara rules` marks it.
    EXPECT_EQ(rules({}).out, "* 1  on battery \u2192 quiet  (in force)\n");

    const Instant pluggedIn = text::now();
    mac.ctlOrThrow({"power", "ac"});
    record = service.next([](const Status& r) { return r.mode == Mode::balanced; });
    ASSERT_TRUE(record);
    EXPECT_LE(secondsAfter(pluggedIn, *record), 2);
    EXPECT_EQ(record->rule, std::nullopt);
    EXPECT_EQ(service.line("mode balanced"), "mode balanced floor 20 boost false");
    // Without a rule in force, `status` has no rule line.
    const auto plain = harness::run(harness::binary("ventara"), {"status"},
                                    {.env = mac.env(), .isolateIn = service.folder()});
    EXPECT_EQ(plain.out.find("rule:"), std::string::npos) << plain.out;
}

TEST(DaemonEndToEnd, AProgramRuleHoldsWhileItRunsAndThirtySecondsAfter) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir home;
    // A program of a name no other process here has: a copy of sleep.
    const std::string program = home / "vt-render";
    fs::copy_file("/bin/sleep", program);
    writeFile(home / "settings.json",
              withRules(settingsText("balanced"), R"([{"mode":"max","running":"vt-render"}])"));
    Service service(mac, home / "settings.json");
    ASSERT_TRUE(service.next([](const Status& r) { return r.mode == Mode::balanced; }));

    const Instant started = text::now();
    auto render = std::make_unique<harness::Process>(program, std::vector<std::string>{"600"});
    auto record = service.next([](const Status& r) { return r.mode == Mode::max; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rule, "vt-render running");
    // In force from the second pass after its start: the first pass's process
    // snapshot shows it, the next pass follows it. Two seconds, and a little
    // more where a loaded machine starts its passes late.
    EXPECT_LE(secondsAfter(started, *record), 2.5);
    size_t passes = 0;
    for (const Status& logged : service.log()) {
        if (logged.time > started && logged.time <= record->time) ++passes;
    }
    EXPECT_LE(passes, 2u);
    EXPECT_EQ(service.line("vt-render"), "mode max floor 0 boost false (vt-render running)");

    render->signal(SIGKILL);
    ASSERT_TRUE(render->wait(5));
    const Instant ended = text::now();
    // In force for 30 s after the last snapshot that saw it, then the
    // user's choice again.
    record = service.next([](const Status& r) { return r.mode != Mode::max; }, 45);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mode, Mode::balanced);
    EXPECT_EQ(record->rule, std::nullopt);
    EXPECT_GE(secondsAfter(ended, *record), 29);
    EXPECT_LE(secondsAfter(ended, *record), 32);
    for (const Status& logged : service.log()) {
        const double after = secondsAfter(ended, logged);
        if (after > 0 && after < 29) {
            EXPECT_EQ(logged.rule, "vt-render running") << after;
        }
    }
}

TEST(DaemonEndToEnd, TheSafetyLatchTripsUnderAQuietRule) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9", harness::processSocket());
    mac.ctlOrThrow({"temp", "60"});
    mac.ctlOrThrow({"power", "battery"});
    harness::TempDir home;
    writeFile(home / "settings.json",
              withRules(settingsText("max"), R"([{"mode":"quiet","power":"battery"}])"));
    Service service(mac, home / "settings.json");
    auto record = service.next([](const Status& r) { return r.mode == Mode::quiet; });
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->target);
    EXPECT_NEAR(*record->target, 20.0 * 10 / 15, 1e-9) << "the quiet curve at 60 °C";

    mac.ctlOrThrow({"temp", "96"});
    record = service.next([](const Status& r) { return r.safety; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mode, Mode::quiet);
    EXPECT_EQ(record->rule, "on battery");
    EXPECT_EQ(record->target, 100);
    EXPECT_TRUE(steeredTo({7826, 7826}));
    EXPECT_EQ(service.line("SAFETY"), "mode quiet floor 0 boost false (on battery) SAFETY");
}
