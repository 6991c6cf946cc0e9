#include "ventara/Service/Daemon.h"

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Printable.h"
#include "tests/LocalZone.h"
#include "tests/TempFolder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The service's passes driven in-process: an in-memory SMC in place of the
// platform's, a clock the test moves, and the status file and log in a temp
// folder.

namespace {

namespace fs = std::filesystem;

// The SMC's answer to a refused write, as the tests choose it.
constexpr uint8_t refusedCode = 0x86;

using testing_support::TempFolder;
using testing_support::writeFile;

std::string settingsText(const char* mode, double floor, bool boost,
                         const char* curve = "45:0,60:25,75:60,85:100") {
    Settings settings(*modes::fromRawValue(mode), floor, boost, curve);
    return settings.encoded();
}

// A modification time of its own for every write, so that a rewrite with the
// same content is still seen as a change.
void touch(const std::string& path, int seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Console output of `body`, each line without its "yyyy-MM-dd HH:mm:ss  ".
template <typename Body> std::string printedBy(Body body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string printed;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        printed += out.substr(start + 21, end - start - 21) + "\n";
    }
    return printed;
}

class DaemonPass : public ::testing::Test {
  protected:
    void SetUp() override {
        // No virtual Mac answers this process: model, GPU, pressure and power
        // read as absent.
        setenv("VENTARA_VMAC", (folder / "no-vmac.sock").c_str(), 1);
        table.setUI8("FNum", 2);
        addFan(0, 1000, 4900);
        addFan(1, 2317, 7826);
        table.setFlt("Tp01", 40);
        table.setFlt("Tg01", 38);
        table.addKeyCount();
        platform::useSMCService(&table);
        fc = std::make_unique<FanController>();
        fc->sleeper = [](double) {};
        // No process list: tests that need one give their own.
        inputs.processes = [] { return std::vector<ProcSample>{}; };
    }
    void TearDown() override {
        daemon.reset();
        fc.reset();
        platform::useSMCService(nullptr);
    }

    void addFan(int i, double min, double max) {
        const std::string f = "F" + std::to_string(i);
        table.setFlt(f + "Ac", float(min));
        table.setFlt(f + "Mn", float(min));
        table.setFlt(f + "Mx", float(max));
        table.setFlt(f + "Tg", 0);
        table.setUI8(f + "md", 0);
    }

    Daemon& make(Access access = Access::control(HardwareProfile{})) {
        daemon = std::make_unique<Daemon>(*fc, settings, std::move(access),
                                          ServiceOutputs{folder / "ventara.json", folder / "log"},
                                          inputs);
        return *daemon;
    }

    void follow(const std::string& content, int mtime) {
        writeFile(settings, content);
        touch(settings, mtime);
    }

    /// A pass at `t` seconds after the clock's start (never going back).
    double passAt(double t) {
        clock.advance(t - secondsBetween(Moment{}, clock.steady()));
        return daemon->pass();
    }

    Status status() {
        auto read = Status::read(folder / "ventara.json");
        if (!read) throw std::runtime_error("no status file");
        return *read;
    }

    std::string refused(const char* key) const { return SMCError::write(key, refusedCode).what(); }

    TempFolder folder;
    std::string settings = folder / "settings.json";
    SMCKeyTable table;
    ManualClock clock;
    ServiceInputs inputs{&clock};
    std::unique_ptr<FanController> fc;
    std::unique_ptr<Daemon> daemon;
};

TEST_F(DaemonPass, EveryFanGetsTheSameShareOfItsOwnRange) {
    // At 40 °C the balanced curve asks for 0, so the floor of 50 is the answer.
    follow(settingsText("balanced", 50, false), 1000);
    make();
    table.clearWrites();
    passAt(0);
    EXPECT_EQ(table.number("F0Tg"), 2950);
    EXPECT_EQ(table.number("F1Tg"), 5071.5);
    EXPECT_EQ(table.number("F0md"), 1);
    EXPECT_EQ(table.number("F1md"), 1);

    const Status record = status();
    EXPECT_EQ(record.target, 50);
    EXPECT_EQ(record.mode, Mode::balanced);
    EXPECT_EQ(record.temp, 40);
    EXPECT_EQ(record.error, std::nullopt);
    ASSERT_EQ(record.fans.size(), 2u);
    EXPECT_EQ(record.fans[0].target, 2950);
    EXPECT_EQ(record.fans[1].target, 5071.5);
    EXPECT_EQ(record.fans[1].min, 2317);
    EXPECT_EQ(record.fans[1].max, 7826);
    EXPECT_EQ(record.readOnly, std::nullopt);
    EXPECT_FALSE(record.safety);
    // The same record was appended to the day's log.
    EXPECT_TRUE(fs::exists(folder / ("log/" + text::localDay(clock.wall()) + ".jsonl")));
}

TEST_F(DaemonPass, RefusedWritesBackOffWithACountdownInWholeSeconds) {
    follow(settingsText("balanced", 50, false), 1000);
    make();
    table.refuseWrites(refusedCode);
    const std::string error = refused("F0md");
    struct Step {
        double t;
        std::string note;
    };
    const Step steps[] = {
        {0, "fan write failed (" + error + "); retrying"},
        {1, "fan write failed (" + error + "); retrying"},
        {2, "Mac refused fan control (" + error + "); handed back to macOS, retrying in 30s"},
        {3, "Mac refused fan control; handed back to macOS, retrying in 29s"},
        {3.5, "Mac refused fan control; handed back to macOS, retrying in 28s"},
        {31.99, "Mac refused fan control; handed back to macOS, retrying in 0s"},
        // The period is over: the next write is tried and refused again.
        {32, "Mac refused fan control (" + error + "); handed back to macOS, retrying in 60s"},
        {33, "Mac refused fan control; handed back to macOS, retrying in 59s"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.t);
        table.clearWrites();
        passAt(step.t);
        const Status record = status();
        EXPECT_EQ(record.error, step.note);
        EXPECT_EQ(record.target, std::nullopt);
        EXPECT_EQ(table.number("F0md"), 0);
    }

    // The same settings written again do not lift the back-off; other settings do.
    follow(settingsText("balanced", 50, false), 1001);
    passAt(34);
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 58s");
    table.refuseWrites(0);
    follow(settingsText("balanced", 60, false), 1002);
    passAt(35);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().target, 60);
    EXPECT_EQ(table.number("F0Tg"), 3340);
}

TEST_F(DaemonPass, WakeLiftsTheBackoff) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    table.refuseWrites(refusedCode);
    for (int t = 0; t < 3; ++t)
        passAt(t);
    table.refuseWrites(0);
    passAt(3);
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 29s");
    service.didWake();
    passAt(4);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(table.number("F1Tg"), 7826);
}

// The loop sleeps what a pass answers; its rhythm, the back-off's periods
// and the stall guard's 15 s go by the monotonic clock, while records carry
// the wall clock's time as it is, steps and all.
TEST_F(DaemonPass, AWallClockSetBackOrForwardDuringAPassChangesNoRhythm) {
    follow(settingsText("balanced", 50, false), 1000);
    table.refuseWrites(refusedCode);
    double spent = 0, step = 0; // how long the next pass takes, and the wall clock's step in it
    bool primed = false;
    inputs.processes = [&] {
        if (primed) {
            clock.advance(spent);
            clock.stepWall(step);
        }
        primed = true;
        return std::vector<ProcSample>{};
    };
    Daemon& service = make();
    const std::string error = refused("F0md");
    const std::string countdown = "Mac refused fan control; handed back to macOS, retrying in ";
    struct Pass {
        double spent, step, rest;
        std::string note;
    };
    const Pass passes[] = {
        {0.25, 0, 0.75, "fan write failed (" + error + "); retrying"},
        {0.25, -3600, 0.75, "fan write failed (" + error + "); retrying"},
        {0.25, 3600, 0.75,
         "Mac refused fan control (" + error + "); handed back to macOS, retrying in 30s"},
        {0.4, -3600, 0.6, countdown + "29s"},
        {1.4, 7200, 0.05, countdown + "28s"},
        {0, -86400, 1, countdown + "26s"},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.note);
        spent = pass.spent;
        step = pass.step;
        const Instant wallAtStart = clock.wall();
        EXPECT_DOUBLE_EQ(service.pass(), pass.rest);
        const Status record = status();
        EXPECT_EQ(record.error, pass.note);
        EXPECT_EQ(record.time, wallAtStart);
        clock.advance(pass.rest);
    }
}

TEST_F(DaemonPass, NothingIsSteeredAfterTheSleepNotice) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    passAt(0);
    ASSERT_EQ(table.number("F0md"), 1);

    service.willSleep();
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
    table.clearWrites();
    passAt(1);
    passAt(2);
    // A pass may give the fans back once more, but never takes them.
    for (const auto& [key, bytes] : table.writes()) {
        EXPECT_TRUE(key.ends_with("md") && bytes == std::vector<uint8_t>{0}) << key;
    }
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
    const Status asleep = status();
    EXPECT_EQ(asleep.error, "asleep");
    EXPECT_EQ(asleep.target, std::nullopt);
    for (const auto& fan : asleep.fans)
        EXPECT_EQ(fan.target, std::nullopt);

    service.didWake();
    passAt(3);
    EXPECT_EQ(table.number("F0md"), 1);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().target, 100);
}

// Polls `condition` for up to 10 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(DaemonPass, SleepNoticesDuringPassesOnAnotherThread) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    std::atomic<bool> done = false;
    std::atomic<int> passes = 0;
    std::thread loop([&] {
        while (!done) {
            service.pass();
            ++passes;
        }
    });
    const auto steers = [&] {
        for (const auto& [key, bytes] : table.writes()) {
            if (key.ends_with("Tg") || (key.ends_with("md") && bytes != std::vector<uint8_t>{0}))
                return true;
        }
        return false;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return table.number("F0md") == 1; })) << "steered while awake";
        service.willSleep();
        // Once the notice is handled the fans are with macOS, and no pass
        // takes them, not even one that was waiting for the fan lock.
        EXPECT_EQ(table.number("F0md"), 0);
        EXPECT_EQ(table.number("F1md"), 0);
        table.clearWrites();
        const int seen = passes;
        ASSERT_TRUE(eventually([&] { return passes >= seen + 2; }));
        EXPECT_FALSE(steers());
        service.didWake();
    }
    done = true;
    loop.join();
}

TEST_F(DaemonPass, ReadOnlyHandsBackOnlyFansLeftInManualMode) {
    const std::string reason = "Mac14,2 has no tested fan profile yet";
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make(Access::readOnly(reason));

    table.clearWrites();
    {
        std::lock_guard fans(fc->lock);
        service.handBack();
    }
    EXPECT_TRUE(table.writes().empty()) << "both fans were automatic";
    passAt(0);
    service.willSleep();
    service.didWake();
    passAt(1);
    EXPECT_TRUE(table.writes().empty()) << "a read-only service never writes";
    const Status record = status();
    EXPECT_EQ(record.readOnly, reason);
    EXPECT_EQ(record.target, std::nullopt);
    EXPECT_FALSE(record.safety);

    // An earlier run left fan 1 manual: every fan is given back.
    table.setUI8("F1md", 1);
    table.setFlt("F1Tg", 6000);
    {
        std::lock_guard fans(fc->lock);
        service.handBack();
    }
    EXPECT_FALSE(table.writes().empty());
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
}

TEST_F(DaemonPass, SettingsFileNotesAndConsoleLines) {
    make();
    struct Step {
        std::function<void()> change;
        std::string printed; // the lines of the pass, without their time
        std::optional<std::string> note;
        Mode mode;
    };
    const std::string longCurve = "60:10,70:20,80:not-a-number,90:100,95:100,99:100";
    const std::string longNote = "custom curve \"" + longCurve + "\" is invalid; running balanced";
    const Step steps[] = {
        {[] {}, "settings file missing; running auto\nmode auto floor 0 boost true\n",
         "settings file missing; running auto", Mode::automatic},
        {[] {}, "", "settings file missing; running auto", Mode::automatic},
        {[&] { follow(settingsText("quiet", 10, true), 1000); }, "mode quiet floor 10 boost true\n",
         std::nullopt, Mode::quiet},
        {[&] {
             writeFile(settings, "{\"mode\":");
             touch(settings, 1001);
         },
         "settings file unreadable; keeping quiet\n", "settings file unreadable; keeping quiet",
         Mode::quiet},
        {[&] { follow(settingsText("custom", 0.9, false, longCurve.c_str()), 1002); },
         longNote + "\nmode balanced floor 0 boost false\n", longNote, Mode::balanced},
        {[] {}, "", longNote, Mode::balanced},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].change();
        EXPECT_EQ(printedBy([&] { passAt(double(i)); }), steps[i].printed);
        const Status record = status();
        EXPECT_EQ(record.note, steps[i].note);
        EXPECT_EQ(record.mode, steps[i].mode);
    }
}

// A file that could not be read is tried again every few seconds even when
// its modification time stays, as it does when its rights, owner or links
// are put right; the problem is told once.
TEST_F(DaemonPass, AnUnreadableSettingsFileIsTriedAgainWhateverItsTime) {
    follow(settingsText("quiet", 0, true), 1000);
    make();
    passAt(0);
    ASSERT_EQ(status().mode, Mode::quiet);
    // A second link: the service reads only a file with one.
    follow(settingsText("max", 0, true), 1001);
    const std::string second = folder / "settings-link.json";
    ASSERT_EQ(link(settings.c_str(), second.c_str()), 0);
    EXPECT_EQ(printedBy([&] { passAt(1); }), "settings file unreadable; keeping quiet\n");
    // Tried again at 6.5, in vain: nothing more is said.
    for (const double t : {2.0, 5.5, 6.5})
        EXPECT_EQ(printedBy([&] { passAt(t); }), "") << t;
    EXPECT_EQ(status().note, "settings file unreadable; keeping quiet");
    EXPECT_EQ(status().mode, Mode::quiet);

    ASSERT_EQ(unlink(second.c_str()), 0);
    EXPECT_EQ(printedBy([&] { passAt(11); }), "");
    EXPECT_EQ(printedBy([&] { passAt(11.5); }), "mode max floor 0 boost true\n");
    EXPECT_EQ(status().mode, Mode::max);
    EXPECT_EQ(status().note, std::nullopt);
}

TEST_F(DaemonPass, LongNoteIsCutInTheConsoleLineOnly) {
    follow(settingsText("max", 0, false), 1000);
    make();
    // Both fans stand still whatever their target; the stall note that
    // names them is far longer than 60 characters.
    table.setFlt("F0Ac", 0);
    table.setFlt("F1Ac", 0);
    const std::string out = printedBy([&] {
        for (int t = 0; t <= 15; ++t)
            passAt(t);
    });
    const std::string note =
        "fan 0 not following (0 of 4900 rpm for 15 s); fan 1 not following (0 of 7826 rpm for "
        "15 s); handed back to macOS";
    EXPECT_EQ(status().error, note);
    EXPECT_NE(out.find("mode max floor 0 boost false | " + note.substr(0, 60) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(status().target, std::nullopt);
}

// A fan that keeps stalling: each stall hands the fans back and counts; the
// seconds of control in between do not clear the count while the fan is
// still watched as not following, so the third stall blocks control.
TEST_F(DaemonPass, AFanThatKeepsStallingIsBlockedAtTheThirdStall) {
    follow(settingsText("max", 0, false), 1000);
    table.setFlt("F0Ac", 0); // fan 0 stands still whatever its target
    make();
    const std::string stalled =
        "fan 0 not following (0 of 4900 rpm for 15 s); handed back to macOS";
    for (int t = 0; t <= 48; ++t) {
        SCOPED_TRACE(t);
        // The wall clock jumps now and then; the 15 s are monotonic.
        if (t == 5) clock.stepWall(3600);
        if (t == 20) clock.stepWall(-7200);
        passAt(t);
        const Status record = status();
        std::optional<std::string> want;
        if (t == 15 || t == 31) want = stalled;
        if (t == 47) want = stalled + ", retrying in 30s";
        if (t == 48) want = "Mac refused fan control; handed back to macOS, retrying in 29s";
        EXPECT_EQ(record.error, want);
        const bool steered = !want;
        EXPECT_EQ(record.target, steered ? std::optional<double>(100) : std::nullopt);
        EXPECT_EQ(table.number("F0md"), steered ? 1 : 0);
    }
}

// The app figures come from the growth of each process's counters over the
// time between two snapshots. A process that keeps one processor busy, read
// halfway through each snapshot, never shows more than 100 %, not even over
// the short first interval after the priming sample.
TEST_F(DaemonPass, AppsAreMeasuredOverTheSpanTheCountersCover) {
    follow(settingsText("auto", 0, false), 1000);
    const Moment origin = clock.steady();
    inputs.processes = [&] {
        clock.advance(0.02);
        const auto busy = uint64_t(secondsBetween(origin, clock.steady()) * 1e9);
        clock.advance(0.02);
        return std::vector<ProcSample>{{7, 1, "ventara", 3 * busy, busy}};
    };
    Daemon& service = make();
    std::vector<double> cpu;
    for (int second = 0; second < 3; ++second) {
        clock.advance(service.pass());
        const auto apps = status().apps.value_or(std::vector<AppHeat>{});
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].name, "ventara");
        cpu.push_back(apps[0].cpu);
        EXPECT_LE(apps[0].watts, 3);
    }
    // 0.04 s of counting over the first 0.08 s; then 1 s over 1.04 s.
    EXPECT_EQ(cpu, (std::vector<double>{50, 96.2, 96.2}));
}

// The controller follows the hottest chip reading, GPU or CPU side.
TEST_F(DaemonPass, AGPUHotterThanTheCPUTripsTheSafetyLatch) {
    follow(settingsText("quiet", 0, false), 1000);
    table.setFlt("Tp01", 60);
    table.setFlt("Tg01", 96);
    make();
    passAt(0);
    const Status record = status();
    EXPECT_EQ(record.temp, 96);
    EXPECT_EQ(record.cpuTemp, 60);
    EXPECT_EQ(record.gpuTemp, 96);
    EXPECT_TRUE(record.safety);
    EXPECT_EQ(record.target, 100);
    EXPECT_EQ(table.number("F0Tg"), 4900);
    EXPECT_EQ(table.number("F1Tg"), 7826);
}

// A refusal while the fans are steered: they go back to macOS at once, not
// left at their old speed for the back-off.
TEST_F(DaemonPass, ARefusalAfterSteeringHandsTheFansBack) {
    follow(settingsText("max", 0, false), 1000);
    make();
    passAt(0);
    ASSERT_EQ(table.number("F0md"), 1);
    ASSERT_EQ(table.number("F1md"), 1);
    // From now on the SMC refuses targets; mode writes still go through.
    table.setWriteFilter([](std::string_view key, const std::vector<uint8_t>&) -> uint8_t {
        return key.ends_with("Tg") ? refusedCode : 0;
    });
    passAt(1);
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
    const Status record = status();
    EXPECT_EQ(record.error, "fan write failed (" + refused("F0Tg") + "); retrying");
    EXPECT_EQ(record.target, std::nullopt);
    for (const auto& fan : record.fans)
        EXPECT_EQ(fan.target, std::nullopt);
}

// A stop that comes while a pass is between two fans' writes (fan 1 waits
// for the SMC's unlock) waits for the fan lock: it hands back after the
// pass's last write, so no fan is left steered behind it.
TEST_F(DaemonPass, AStopBetweenTwoFansWritesWaitsForTheFanLock) {
    follow(settingsText("max", 0, false), 1000);
    table.setUI8("Ftst", 0);
    int refusals = 2; // fan 1's first two mode writes
    table.setWriteFilter([&](std::string_view key, const std::vector<uint8_t>& bytes) -> uint8_t {
        return key == "F1md" && bytes == std::vector<uint8_t>{1} && refusals-- > 0 ? refusedCode
                                                                                   : 0;
    });
    Daemon& service = make();

    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, stopped = false;
    fc->sleeper = [&](double) {
        // The pass waits for the unlock here: fan 0 is written, fan 1 not yet.
        std::unique_lock lock(mutex);
        paused = true;
        changed.notify_all();
        // A stop that did not wait for the fan lock would be done by now.
        changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopped; });
    };
    std::thread stop([&] {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return paused; });
        }
        service.handBackForGood("stopped");
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        fc->lock.unlock();
    });
    passAt(0);
    stop.join();
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
    const auto writes = table.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().first, "Ftst") << "the stop's hand-back came last";
}

// A custom curve is user text: its note reaches the console bounded and on
// one line, whatever the curve holds.
TEST_F(DaemonPass, ACurveTextCannotFloodOrForgeTheConsole) {
    const std::string curve = "50:0\n2025-01-01 00:00:00  stopped: fans handed back to macOS" +
                              std::string(60 * 1024, 'x');
    follow(Settings(Mode::custom, 0, false, curve).encoded(), 1000);
    make();
    const std::string printed = printedBy([&] { passAt(0); });

    // The first 200 characters of the note, its line feed written as "\n".
    const std::string head = ("custom curve \"" + curve).substr(0, 200);
    std::string escaped = head;
    escaped.replace(escaped.find('\n'), 1, "\\n");
    EXPECT_EQ(printed, escaped + "…\nmode balanced floor 0 boost false\n");
    EXPECT_EQ(status().note, head + "…");
}

} // namespace

namespace {

// Settings with rules, as the command line writes them.
std::string withRules(const std::string& settings, const char* rules) {
    auto object = nlohmann::json::parse(settings);
    object["rules"] = nlohmann::json::parse(rules);
    return object.dump(2);
}

// The local time zone pinned to UTC for a test, so the clock's start
// (2027-01-15 08:00:00 UTC, a Friday) is 08:00 local.
using UTCZone = testing_support::LocalZone;

} // namespace

TEST_F(DaemonPass, TheFirstRuleThatHoldsDecidesAndIsNamedInTheRecordAndTheConsole) {
    const UTCZone zone;
    std::optional<bool> plugged = true;
    std::vector<std::string> names;
    inputs.plugged = [&] { return plugged; };
    inputs.processes = [&] {
        std::vector<ProcSample> out;
        for (const std::string& name : names)
            out.push_back({int32_t(100 + out.size()), 1, name, 0, 0});
        return out;
    };
    // The load boost off: the fans follow the temperature alone, not this
    // machine's load.
    follow(withRules(settingsText("balanced", 10, false), R"([
              {"mode":"max","running":"ffmpeg"},
              {"mode":"quiet","power":"battery"},
              {"from":"08:00","mode":"performance","to":"08:01"}])"),
           1000);
    make();
    struct Step {
        double t;
        std::function<void()> change;
        std::string printed;
        Mode mode;
        std::optional<std::string> rule;
    };
    const Step steps[] = {
        // 08:00 local on AC: the time window.
        {0, [] {}, "mode performance floor 10 boost false (08:00\u201308:01)\n", Mode::performance,
         "08:00\u201308:01"},
        // 08:01: the window is over; the user's choice, as without rules.
        {60, [] {}, "mode balanced floor 10 boost false\n", Mode::balanced, std::nullopt},
        // On battery from the next pass on.
        {61, [&] { plugged = false; }, "mode quiet floor 10 boost false (on battery)\n",
         Mode::quiet, "on battery"},
        // A program starts: its first snapshot comes after this pass's decision...
        {62,
         [&] {
             names = {"launchd", "ffmpeg"};
         },
         "", Mode::quiet, "on battery"},
        // ...so the rule is in force from the next pass, within 2 s.
        {63, [] {}, "mode max floor 10 boost false (ffmpeg running)\n", Mode::max,
         "ffmpeg running"},
        // It ends; last seen in the snapshot of 63, it holds 30 s from then.
        {64, [&] { names = {"launchd"}; }, "", Mode::max, "ffmpeg running"},
        {93, [] {}, "", Mode::max, "ffmpeg running"},
        {94, [] {}, "mode quiet floor 10 boost false (on battery)\n", Mode::quiet, "on battery"},
        // Back on AC: the user's choice again.
        {95, [&] { plugged = true; }, "mode balanced floor 10 boost false\n", Mode::balanced,
         std::nullopt},
        // A power source that cannot be read meets no power condition.
        {96, [&] { plugged = std::nullopt; }, "", Mode::balanced, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.t);
        step.change();
        EXPECT_EQ(printedBy([&] { passAt(step.t); }), step.printed);
        const Status record = status();
        EXPECT_EQ(record.mode, step.mode);
        EXPECT_EQ(record.rule, step.rule);
        EXPECT_EQ(record.plugged, plugged);
        // No rule in force: no rule key at all in the file.
        const auto written = nlohmann::json::parse(*files::readAll(folder / "ventara.json"));
        EXPECT_EQ(written.contains("rule"), step.rule.has_value());
    }
    // The quiet rule steers the fans by its curve with the user's floor: down
    // 3 points a pass from where max left them, to the floor of 10 at 40 °C.
    plugged = false;
    for (int t = 97; t <= 103; ++t)
        passAt(t);
    EXPECT_EQ(status().target, 10);
    EXPECT_EQ(status().rule, "on battery");
}

TEST_F(DaemonPass, ARuleThatCannotBeUsedIsNotedOnceAndTheOthersStillApply) {
    inputs.plugged = [] { return std::optional<bool>(false); };
    follow(withRules(settingsText("balanced", 0, true), R"([
              {"mode":"turbo","power":"battery"},
              {"from":"22:00","mode":"quiet"},
              {"mode":"performance","power":"battery","running":"\u001b[2J"}])"),
           1000);
    make();
    const std::string notes = "rule 1 skipped: unknown mode \"turbo\"; rule 2 skipped: from and "
                              "to go together";
    EXPECT_EQ(printedBy([&] { passAt(0); }), "rule 1 skipped: unknown mode \"turbo\"\n"
                                             "rule 2 skipped: from and to go together\n"
                                             "mode balanced floor 0 boost true\n");
    EXPECT_EQ(status().note, notes);
    EXPECT_EQ(printedBy([&] { passAt(1); }), "");
    EXPECT_EQ(status().note, notes);

    // A program name reaches the record and the console escaped.
    inputs.processes = [] { return std::vector<ProcSample>{{7, 1, "\x1b[2J", 0, 0}}; };
    make();
    passAt(2);
    EXPECT_EQ(printedBy([&] { passAt(3); }),
              "mode performance floor 0 boost true (on battery, \\x1b[2J running)\n");
    EXPECT_EQ(status().rule, "on battery, \\x1b[2J running");
}

TEST_F(DaemonPass, AHeatTestsLabelSuspendsTheRulesAndTheSafetyLatchBeatsThem) {
    inputs.plugged = [] { return std::optional<bool>(false); };
    Settings test(Mode::max, 0, false, "45:0,60:25,75:60,85:100");
    test.label = "heat-test 1/2";
    follow(withRules(test.encoded(), R"([{"mode":"quiet","power":"battery"}])"), 1000);
    make();
    passAt(0);
    Status record = status();
    EXPECT_EQ(record.mode, Mode::max);
    EXPECT_EQ(record.label, "heat-test 1/2");
    EXPECT_EQ(record.rule, std::nullopt);
    EXPECT_EQ(record.target, 100);

    // Without the label the quiet rule decides; a hot chip still trips the latch.
    follow(withRules(settingsText("max", 0, false), R"([{"mode":"quiet","power":"battery"}])"),
           1001);
    passAt(1);
    EXPECT_EQ(status().mode, Mode::quiet);
    EXPECT_EQ(status().target, 97) << "falling 3 points a second from max";
    table.setFlt("Tp01", 96);
    passAt(2);
    record = status();
    EXPECT_EQ(record.mode, Mode::quiet);
    EXPECT_EQ(record.rule, "on battery");
    EXPECT_TRUE(record.safety);
    EXPECT_EQ(record.target, 100);
    EXPECT_EQ(table.number("F1Tg"), 7826);
}

TEST_F(DaemonPass, AChangeOfTheRuleInForceLiftsTheBackoff) {
    std::optional<bool> plugged = true;
    inputs.plugged = [&] { return plugged; };
    follow(withRules(settingsText("balanced", 50, false), R"([{"mode":"max","power":"battery"}])"),
           1000);
    make();
    table.refuseWrites(refusedCode);
    for (int t = 0; t <= 3; ++t)
        passAt(t);
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 29s");
    // The same settings in force: still blocked; other settings: tried again.
    passAt(4);
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 28s");
    table.refuseWrites(0);
    plugged = false;
    passAt(5);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().target, 60) << "rising 10 points from the 50 decided while blocked";
}
