/*
 * Drives the fan service pass by pass and compares the keys written to the in-memory SMC, the
 * status file and the console lines with expected values. The fixture builds the key table, the
 * controller and then the service; a test writes a settings file, calls `pass` with a chosen time
 * and reads back what was published. `run` is not called, so no handlers are installed and the
 * tests call `willSleep` and `didWake` themselves. One test overlaps passes on a second thread
 * with sleep notices. The last two tests check which real files, links and pipes `readUserFile`
 * accepts.
 */
#include "ventara/Daemon.h"

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/SMC/SMCKeyTable.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The service's passes driven in-process: an in-memory SMC in place of the
// platform's, injected times, and the status file and log in a temp folder.

namespace {

namespace fs = std::filesystem;
using std::chrono::duration;

// The SMC's answer to a refused write, as the tests choose it.
constexpr uint8_t refusedCode = 0x86;

// Owns a new directory for the length of one test and deletes it with its contents in the
// destructor.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "ventara-daemon-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; `pattern` holds the real path only after this call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, which matters because
        // an exception leaving a destructor ends the program.
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a caller goes on to set its modification time.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string settingsText(const char* mode, double floor, bool boost,
                         const char* curve = "45:0,60:25,75:60,85:100") {
    // `mode` must be a name that `fromRawValue` knows, because its result is dereferenced without
    // a check.
    Settings settings(*modes::fromRawValue(mode), floor, boost, curve);
    return settings.encoded();
}

// A modification time of its own for every write, so that a rewrite with the
// same content is still seen as a change.
void touch(const std::string& path, int seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Turns small offsets into instants on a fixed base, so that countdowns between passes depend on
// the test's numbers and not on the machine's clock.
Instant at(double seconds) {
    return text::fromEpochSeconds(1'800'000'000 + seconds);
}

// Fixture with two automatic fans of different ranges and a chip at 40 °C. The service is not
// built in SetUp, because each test first chooses its settings file and access.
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
        // Installed before the controller is created, so that the controller works on this table
        // from its first call.
        platform::useSMCService(&table);
        fc = std::make_unique<FanController>();
        // The controller waits through `sleeper` between its unlock retries; an empty one lets
        // refused writes fail without real delay.
        fc->sleeper = [](double) {};
    }
    void TearDown() override {
        // The service holds a reference to the controller, so it goes first; the table is unhooked
        // only when neither is left to use it.
        daemon.reset();
        fc.reset();
        platform::useSMCService(nullptr);
    }

    // Adds fan `i` in automatic mode, turning at its minimum speed and with no target, so a later
    // nonzero mode or target comes from the service.
    void addFan(int i, double min, double max) {
        const std::string f = "F" + std::to_string(i);
        table.setFlt(f + "Ac", float(min));
        table.setFlt(f + "Mn", float(min));
        table.setFlt(f + "Mx", float(max));
        table.setFlt(f + "Tg", 0);
        table.setUI8(f + "md", 0);
    }

    // Builds the service with its outputs in the temp folder. The returned reference is valid
    // until the next `make` or TearDown. The default access permits control whatever Mac runs the
    // test.
    Daemon& make(Access access = Access::control(HardwareProfile{})) {
        daemon = std::make_unique<Daemon>(*fc, settings, std::move(access),
                                          ServiceOutputs{folder / "ventara.json", folder / "log"});
        return *daemon;
    }

    void follow(const std::string& content, int mtime) {
        writeFile(settings, content);
        // The time is set after the write, since writing would replace it with the current time. A
        // test that writes again passes a new `mtime`.
        touch(settings, mtime);
    }

    Status status() {
        auto read = Status::read(folder / "ventara.json");
        // Throws because an ASSERT cannot be used in a function that returns a value.
        if (!read) throw std::runtime_error("no status file");
        return *read;
    }

    // Builds the expected text from the same error type the controller uses, so the tests need not
    // spell out its wording.
    std::string refused(const char* key) const { return SMCError::write(key, refusedCode).what(); }

    TempFolder folder;
    std::string settings = folder / "settings.json";
    SMCKeyTable table;
    std::unique_ptr<FanController> fc;
    std::unique_ptr<Daemon> daemon;
};

TEST_F(DaemonPass, EveryFanGetsTheSameShareOfItsOwnRange) {
    // At 40 °C the balanced curve asks for 0, so the floor of 50 is the answer.
    follow(settingsText("balanced", 50, false), 1000);
    Daemon& service = make();
    table.clearWrites();
    service.pass(at(0));
    // Half of each range above its minimum: 1000 + 0.5 × 3900 = 2950 for fan 0, and 2317 + 0.5 ×
    // 5509 = 5071.5 for fan 1.
    EXPECT_EQ(table.number("F0Tg"), 2950);
    EXPECT_EQ(table.number("F1Tg"), 5071.5);
    EXPECT_EQ(table.number("F0md"), 1);
    EXPECT_EQ(table.number("F1md"), 1);

    const Status record = status();
    // The record's own target is a percentage, while the targets of its fans below are in rpm.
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
    EXPECT_TRUE(fs::exists(folder / ("log/" + text::localDay(at(0)) + ".jsonl")));
}

TEST_F(DaemonPass, RefusedWritesBackOffWithACountdownInWholeSeconds) {
    follow(settingsText("balanced", 50, false), 1000);
    Daemon& service = make();
    table.refuseWrites(refusedCode);
    const std::string error = refused("F0md");
    struct Step {
        double t;
        std::string note;
    };
    // The third refusal in a row, at 2 s, starts a wait of 30 s that ends at 32 s. The countdown
    // drops fractions: at 3.5 s there are 28.5 s left, shown as 28, and at 31.99 s it shows 0. At
    // 32 s a single refusal is enough to start the next wait, now 60 s.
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
        service.pass(at(step.t));
        const Status record = status();
        EXPECT_EQ(record.error, step.note);
        EXPECT_EQ(record.target, std::nullopt);
        // The fan stays automatic in every step, including those where a write was tried.
        EXPECT_EQ(table.number("F0md"), 0);
    }

    // The same settings written again do not lift the back-off; other settings do.
    follow(settingsText("balanced", 50, false), 1001);
    service.pass(at(34));
    // The second wait runs from 32 s to 92 s, so 58 s remain at 34 s although the file has a new
    // modification time.
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 58s");
    // Writes are accepted again from here, but the wait would still last until 92 s; the pass at
    // 35 s can steer only because the floor changed.
    table.refuseWrites(0);
    follow(settingsText("balanced", 60, false), 1002);
    service.pass(at(35));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().target, 60);
    // 60 percent of fan 0's range: 1000 + 0.6 × 3900 = 3340.
    EXPECT_EQ(table.number("F0Tg"), 3340);
}

TEST_F(DaemonPass, WakeLiftsTheBackoff) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    table.refuseWrites(refusedCode);
    // Three refused passes, at 0, 1 and 2 s, are what it takes to start the wait of 30 s.
    for (int t = 0; t < 3; ++t)
        service.pass(at(t));
    table.refuseWrites(0);
    service.pass(at(3));
    // The SMC would accept the write by now, yet the service still waits; this shows that the wake
    // below, and not the end of the refusals, lifts the wait.
    EXPECT_EQ(status().error, "Mac refused fan control; handed back to macOS, retrying in 29s");
    service.didWake();
    service.pass(at(4));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(table.number("F1Tg"), 7826);
}

TEST_F(DaemonPass, RestIsTheRemainderOfTheSecondButAtLeastAPause) {
    follow(settingsText("balanced", 0, true), 1000);
    Daemon& service = make();
    // The pass appears to have begun 1.4 s ago, so nothing of its second is left and the shortest
    // pause is returned.
    EXPECT_EQ(service.pass(text::now() - duration<double>(1.4)), 0.05);

    const Instant before = text::now();
    const double rest = service.pass(before - duration<double>(0.3));
    const double spent = duration<double>(text::now() - before).count();
    EXPECT_LE(rest, 0.7);
    // The pass itself takes time, which shortens the rest below 0.7 s. `spent` is measured after
    // it returns and so bounds that time from above; the 1e-9 allows for rounding.
    EXPECT_GE(rest, 0.7 - spent - 1e-9);
}

TEST_F(DaemonPass, NothingIsSteeredAfterTheSleepNotice) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    service.pass(at(0));
    ASSERT_EQ(table.number("F0md"), 1);

    // The notice itself hands the fans back; the checks below run before any further pass.
    service.willSleep();
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(table.number("F1md"), 0);
    table.clearWrites();
    service.pass(at(1));
    service.pass(at(2));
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
    service.pass(at(3));
    EXPECT_EQ(table.number("F0md"), 1);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().target, 100);
}

// Polls `condition` for up to 10 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that becomes true during the last sleep
    // still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(DaemonPass, SleepNoticesDuringPassesOnAnotherThread) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    // Both values are shared between the two threads, hence atomic.
    std::atomic<bool> done = false;
    std::atomic<int> passes = 0;
    std::thread loop([&] {
        while (!done) {
            // Real time is used here, and passes follow each other without the rest they ask for,
            // so that a notice often arrives in the middle of one.
            service.pass(text::now());
            ++passes;
        }
    });
    // True if a write since the last clear took a fan: a target, or a mode other than automatic.
    // Writing mode 0 is a hand-back and is allowed.
    const auto steers = [&] {
        for (const auto& [key, bytes] : table.writes()) {
            if (key.ends_with("Tg") || (key.ends_with("md") && bytes != std::vector<uint8_t>{0}))
                return true;
        }
        return false;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each round must start with the fans held, or the hand-back checked below would prove
        // nothing.
        ASSERT_TRUE(eventually([&] { return table.number("F0md") == 1; })) << "steered while awake";
        service.willSleep();
        // Once the notice is handled the fans are with macOS, and no pass
        // takes them, not even one that was waiting for the fan lock.
        EXPECT_EQ(table.number("F0md"), 0);
        EXPECT_EQ(table.number("F1md"), 0);
        table.clearWrites();
        const int seen = passes;
        // The first pass to finish may have started before the log was cleared. The second started
        // after `seen` was read, so at least one whole pass ran while asleep.
        ASSERT_TRUE(eventually([&] { return passes >= seen + 2; }));
        EXPECT_FALSE(steers());
        service.didWake();
    }
    done = true;
    // The thread must end before TearDown destroys the service it calls.
    loop.join();
}

TEST_F(DaemonPass, ReadOnlyHandsBackOnlyFansLeftInManualMode) {
    const std::string reason = "Mac14,2 has no tested fan profile yet";
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make(Access::readOnly(reason));

    table.clearWrites();
    {
        // `handBack` expects its caller to hold this lock; the inner block releases it before the
        // passes below, which do their own locking.
        std::lock_guard fans(fc->lock);
        service.handBack();
    }
    EXPECT_TRUE(table.writes().empty()) << "both fans were automatic";
    service.pass(at(0));
    service.willSleep();
    service.didWake();
    service.pass(at(1));
    // The write log has not been cleared since before the first `handBack`, so this covers both
    // passes, the sleep and the wake as well.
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
    Daemon& service = make();
    struct Step {
        std::function<void()> change;
        std::string printed; // the lines of the pass, without their time
        std::optional<std::string> note;
        Mode mode;
    };
    const std::string longCurve = "60:10,70:20,80:not-a-number,90:100,95:100,99:100";
    const std::string longNote = "custom curve \"" + longCurve + "\" is invalid; running balanced";
    // The steps run in order on one service, and each relies on what the previous one left.
    // Repeating a state prints nothing but keeps the note in the status. A broken file prints its
    // note without a mode line, as the settings in force stay the same. The floor of 0.9 is
    // printed as 0.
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
        testing::internal::CaptureStdout();
        service.pass(at(double(i)));
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        // Strip "yyyy-MM-dd HH:mm:ss  " from every line.
        std::string printed;
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // The prefix is 21 characters long: 19 for the date and time and two spaces.
            printed += out.substr(start + 21, end - start - 21) + "\n";
        }
        EXPECT_EQ(printed, steps[i].printed);
        const Status record = status();
        EXPECT_EQ(record.note, steps[i].note);
        EXPECT_EQ(record.mode, steps[i].mode);
    }
}

TEST_F(DaemonPass, LongNoteIsCutInTheConsoleLineOnly) {
    follow(settingsText("max", 0, false), 1000);
    Daemon& service = make();
    // Both fans stand still whatever their target; the stall note that
    // names them is far longer than 60 characters.
    table.setFlt("F0Ac", 0);
    table.setFlt("F1Ac", 0);
    testing::internal::CaptureStdout();
    // The first pass sets the targets at 0 s, so the one at 15 s is the first to see the fans
    // stand still for 15 s.
    for (int t = 0; t <= 15; ++t)
        service.pass(at(t));
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string note =
        "fan 0 not following (0 of 4900 rpm for 15 s); fan 1 not following (0 of 7826 rpm for "
        "15 s); handed back to macOS";
    EXPECT_EQ(status().error, note);
    // The cut falls inside the second fan's part: the first part with its separator takes 46
    // characters, leaving 14, "fan 1 not foll". The newline in the searched text proves that the
    // line ends there.
    EXPECT_NE(out.find("  mode max floor 0 boost false | " + note.substr(0, 60) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(table.number("F0md"), 0);
    EXPECT_EQ(status().target, std::nullopt);
}

class ReadUserFile : public ::testing::Test {
  protected:
    TempFolder folder;
};

TEST_F(ReadUserFile, OnlyASmallRegularFileOfTheFolderOwner) {
    // The limit is inclusive: 64 bytes are read and 65 are refused.
    constexpr size_t cap = 64;
    const std::string plain = folder / "plain";
    writeFile(plain, "{}");
    writeFile(folder / "exact", std::string(cap, 'x'));
    writeFile(folder / "big", std::string(cap + 1, 'x'));
    writeFile(folder / "empty", "");
    // The link points to a file that is accepted under its own name, so the refusal is due to the
    // link alone.
    ASSERT_EQ(symlink(plain.c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    writeFile(folder / "twice", "{}");
    // A second hard link raises the file's link count to 2, which is enough to refuse it under its
    // first name.
    ASSERT_EQ(link((folder / "twice").c_str(), (folder / "twice-again").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);

    struct Case {
        std::string path;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {plain, "{}"},
        {folder / "exact", std::string(cap, 'x')},
        {folder / "empty", ""},
        {folder / "big", std::nullopt},
        {folder / "link", std::nullopt},
        {folder / "zero", std::nullopt},
        {"/dev/zero", std::nullopt},
        {folder / "fifo", std::nullopt}, // with no writer: it must not wait for one
        {folder / "twice", std::nullopt},
        {folder / "dir", std::nullopt},
        {folder / "missing", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readUserFile(c.path, cap), c.content) << c.path;
}

TEST_F(ReadUserFile, FileOfAnotherOwnerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const std::string path = folder / "given";
    writeFile(path, "{}");
    ASSERT_EQ(readUserFile(path, 64), "{}");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    // The file's owner now differs from the folder's, and being root does not make the reader
    // accept it.
    EXPECT_EQ(readUserFile(path, 64), std::nullopt);
    // The same file in a folder of that user is theirs to give.
    ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
    // Owner and folder match again, so the file is read although neither belongs to the reading
    // process.
    EXPECT_EQ(readUserFile(path, 64), "{}");
}

} // namespace
