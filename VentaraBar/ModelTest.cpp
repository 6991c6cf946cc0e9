/*
 * Exercises the model against real files in a temporary home and clocks the tests move by hand. A
 * typical test puts files in place, constructs the model, which reads them at once, then changes a
 * file or a clock and calls tick(), save() or reloadSettings(). Since nothing happens between
 * those calls, each step can be checked for what it read, wrote and notified. The order matters: a
 * file written after make() is not seen until the next call that reads it.
 */
#include "VentaraBar/Model.h"

#include "FanCore/Shared/HeatTestLoan.h"
#include "tests/ForkedChild.h"
#include "tests/TestHome.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using testhome::FakeClocks;
using testhome::TempHome;
using testhome::WriteCounter;

namespace {

namespace fs = std::filesystem;

const std::string notRunning = "Ventara \u2013";

// Each test gets a new fixture, so files and clock changes do not carry over from one test to
// another. Within a test they do, which is why the loops over cases set up their files again.
class ModelTest : public ::testing::Test {
  protected:
    // The constructor already reads both files and recovers a left copy, so whatever a test wants
    // at the start must be on disk before this call.
    Model make() { return Model(home.files(), time.clocks()); }
    void writeStatus(const Status& status) { status.write(home.statusPath()); }

    TempHome home;
    FakeClocks time;
};

} // namespace

TEST_F(ModelTest, ARecordIsFreshForUnderTenSeconds) {
    struct Case {
        const char* name;
        double age;
        bool alive;
    };
    const Case cases[] = {
        {"just written", 0, true},
        {"9.9 s old", 9.9, true},
        {"10.0 s old", 10.0, false},
        {"an hour old", 3600, false},
        {"dated ahead of the clock", -30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative age dates the record ahead: -30 gives wall + 30 s. The model is built right
        // afterwards, so the record has just been seen on the monotonic clock and its date alone
        // decides the outcome.
        writeStatus(testhome::running(time.wall - std::chrono::duration<double>(c.age)));
        Model model = make();
        EXPECT_EQ(model.daemonAlive(), c.alive);
        EXPECT_EQ(model.title(), c.alive ? "Balanced 2.5k 62\u00B0" : notRunning);
    }
}

TEST_F(ModelTest, ATickRecomputesFreshnessAgainstTheClock) {
    writeStatus(testhome::running(time.wall));
    Model model = make();
    int notices = 0;
    model.onChange([&] { ++notices; });
    time.advance(9.9s);
    model.tick();
    EXPECT_TRUE(model.daemonAlive());
    // The two steps add up to 10.0 s, the first age that is no longer under freshFor. The status
    // file is not rewritten in between, so only the clock turns the answer.
    time.advance(0.1s);
    model.tick();
    EXPECT_FALSE(model.daemonAlive());
    EXPECT_EQ(model.title(), notRunning);
    EXPECT_EQ(notices, 2) << "every tick tells the views, changed or not";
}

TEST_F(ModelTest, ARecordThatStopsChangingGoesStaleWhateverItsDate) {
    // The service stopped, then the clock was set back an hour: its last
    // record now lies in the future.
    writeStatus(testhome::running(time.wall + 1h));
    Model model = make();
    EXPECT_TRUE(model.daemonAlive());
    // Only the monotonic clock moves, so the record stays an hour ahead and passes the date check
    // throughout. The ticks reread the same date and leave seenAt_ alone: 9 s since then is still
    // fresh, 9 + 1 = 10 s is not.
    time.steady += 9s;
    model.tick();
    EXPECT_TRUE(model.daemonAlive());
    time.steady += 1s;
    model.tick();
    EXPECT_FALSE(model.daemonAlive());
    EXPECT_EQ(model.title(), notRunning);

    // A new record from a service that runs again counts at once.
    writeStatus(testhome::running(time.wall + 1h + 1s));
    // The date differs by one second from the last one seen, which is enough to restart the
    // monotonic count at this tick.
    model.tick();
    EXPECT_TRUE(model.daemonAlive());
}

TEST_F(ModelTest, NoStatusFileMeansNotRunningFromTheStart) {
    Model model = make();
    EXPECT_FALSE(model.status());
    EXPECT_FALSE(model.daemonAlive());
    EXPECT_EQ(model.title(), notRunning);
}

TEST_F(ModelTest, BadStatusFilesReadAsNoRecord) {
    const std::string good = testhome::running(time.wall).encoded();
    struct Case {
        const char* name;
        std::string content;
    };
    // The last case is a good record followed by 1,048,576 spaces, so the file exceeds
    // maxFileBytes by the length of the record itself.
    const Case cases[] = {
        {"torn", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"not JSON", "hello"},
        {"too large", good + std::string(Model::maxFileBytes, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good record is put back and checked to be alive in each round, so that the loss seen
        // after the tick comes from this round's content. Unlike the settings, the earlier status
        // is not kept when a read fails.
        writeStatus(testhome::running(time.wall));
        Model model = make();
        ASSERT_TRUE(model.daemonAlive());
        std::ofstream(home.statusPath(), std::ios::binary | std::ios::trunc) << c.content;
        model.tick();
        EXPECT_FALSE(model.status());
        EXPECT_EQ(model.title(), notRunning);
    }
}

TEST_F(ModelTest, AFifoInPlaceOfAFileIsNeverWaitedOn) {
    ASSERT_EQ(::mkfifo(home.statusPath().c_str(), 0600), 0);
    // mkfifo does not create parent folders, so the settings folder has to exist first.
    fs::create_directories(fs::path(home.settingsPath()).parent_path());
    ASSERT_EQ(::mkfifo(home.settingsPath().c_str(), 0600), 0);
    Model model = make(); // would block for ever on a plain open
    model.tick();
    EXPECT_FALSE(model.status());
    EXPECT_EQ(model.settings(), Settings());
}

TEST_F(ModelTest, StartsFromTheSettingsFileOrTheDefaults) {
    EXPECT_EQ(make().settings(), Settings());
    home.writeSettings(R"({"mode":"quiet","floor":20,"loadBoost":false})");
    // The file names no curve, so the expected value carries the default one: keys that are left
    // out take their defaults.
    EXPECT_EQ(make().settings(), Settings(Mode::quiet, 20, false, "45:0,60:25,75:60,85:100"));
}

TEST_F(ModelTest, SavingWritesOnceAndTheNextTickDoesNotReadItBack) {
    home.writeSettings(R"({"mode":"auto"})");
    Model model = make();
    WriteCounter writes(home.settingsPath());
    model.edit([](Settings& s) { s.mode = Mode::performance; });
    model.save();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(Settings::parse(*home.settingsFile())->mode, Mode::performance);

    // A change held only in memory survives the tick: the file was not reread.
    model.edit([](Settings& s) { s.floor = 33; });
    // The unsaved floor is the probe. Had save() not recorded the new file's date, this tick would
    // parse the file and put the floor back to the saved value.
    model.tick();
    EXPECT_EQ(model.settings().floor, 33);
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(ModelTest, AnotherProgramsEditIsTakenWithinOneTick) {
    home.writeSettings(R"({"mode":"quiet"})");
    Model model = make();
    int notices = 0;
    model.onChange([&] { ++notices; });
    home.writeSettings(R"({"mode":"max","floor":12})");
    // tick() takes the file in through takeSettingsFile(), which does not notify, and then
    // notifies once itself. Going through reloadSettings() would make it two.
    model.tick();
    EXPECT_EQ(model.settings().mode, Mode::max);
    EXPECT_EQ(model.settings().floor, 12);
    EXPECT_EQ(notices, 1) << "one notice per tick";

    home.writeSettings(R"({"mode":"balanced"})");
    model.reloadSettings();
    EXPECT_EQ(model.settings().mode, Mode::balanced);
    EXPECT_EQ(notices, 2);
}

TEST_F(ModelTest, AnUnreadableFileKeepsTheSettingsUntilItsDateChanges) {
    home.writeSettings(R"({"mode":"quiet","floor":20})");
    Model model = make();
    const Settings before = model.settings();

    home.writeSettings("{ not json");
    model.tick();
    EXPECT_EQ(model.settings(), before);

    // Good content under the same date is not read: the stamp moved to it.
    const auto date = fs::last_write_time(home.settingsPath());
    std::ofstream(home.settingsPath(), std::ios::trunc) << R"({"mode":"max"})";
    // Puts the old date back after the rewrite, so that content and date disagree and the test
    // shows that the date alone leads to a read.
    fs::last_write_time(home.settingsPath(), date);
    model.tick();
    EXPECT_EQ(model.settings(), before);

    fs::last_write_time(home.settingsPath(), date + 1s);
    model.tick();
    EXPECT_EQ(model.settings().mode, Mode::max);
}

TEST_F(ModelTest, SavingValidatesAndDropsTheLabel) {
    home.writeSettings(
        R"({"mode":"custom","customCurve":"60:10","floor":150,"label":"test 3","loadBoost":false})");
    Model model = make();
    // Shows that the label was loaded, so its absence further down is the work of save().
    EXPECT_EQ(model.settings().label, "test 3");
    model.save();
    // Validation turns custom mode with the one-point curve into balanced and brings the floor
    // from 150 down to 100, while the curve's text is kept as it was.
    const Settings expected(Mode::balanced, 100, false, "60:10");
    EXPECT_EQ(model.settings(), expected);
    const std::string written = *home.settingsFile();
    EXPECT_EQ(written.find("label"), std::string::npos) << written;
    EXPECT_EQ(Settings::parse(written), expected);
}

TEST_F(ModelTest, SavingCreatesTheFolder) {
    Model model = make();
    ASSERT_FALSE(fs::exists(fs::path(home.settingsPath()).parent_path()));
    model.edit([](Settings& s) { s.mode = Mode::quiet; });
    model.save();
    EXPECT_EQ(Settings::parse(home.settingsFile().value_or("")),
              Settings(Mode::quiet, 0, true, "45:0,60:25,75:60,85:100"));
}

// The choice already held is written again whenever the file says anything
// else, so that saving repairs what the service follows.
TEST_F(ModelTest, SavingWritesUnlessTheFileHoldsTheSameBytes) {
    const std::string saved = Settings(Mode::balanced, 0, true, "60:10").encoded();
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        bool written;
    };
    // The comparison is by bytes, not by meaning: the saved text plus a newline parses to the same
    // settings but is one byte longer, so it is written again.
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"the same bytes", saved, false},
        {"an invalid custom curve", R"({"mode":"custom","customCurve":"60:10"})", true},
        {"text that does not read", "{ not json", true},
        {"a heat test's label",
         R"({"customCurve":"60:10","floor":0,"label":"test 2","loadBoost":true,"mode":"balanced"})",
         true},
        {"the same settings spelt otherwise", saved + "\n", true},
        {"an empty file", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file the previous round saved; otherwise the case without a file would find
        // one.
        fs::remove_all(home.path() + "/Library");
        if (c.file) {
            home.writeSettings(*c.file);
        } else {
            fs::create_directories(fs::path(home.settingsPath()).parent_path());
        }
        Model model = make();
        // Gives the model the same choice in each round, whatever it loaded from the file. The
        // label is set as well, to show that save() drops it before it compares: the round with
        // the same bytes would otherwise write.
        model.edit([](Settings& s) {
            s = Settings(Mode::balanced, 0, true, "60:10");
            s.label = "test 2";
        });
        WriteCounter writes(home.settingsPath());
        model.save();
        EXPECT_EQ(writes.count(), c.written ? 1 : 0);
        EXPECT_EQ(home.settingsFile(), saved);
        EXPECT_FALSE(model.saveFailure());
    }
}

TEST_F(ModelTest, AFailedSaveSaysWhyAndKeepsTheChoiceUntilASaveSucceeds) {
    // The support folder cannot be made: a plain file holds its place.
    const std::string support = home.path() + "/Library/Application Support";
    fs::create_directories(support);
    std::ofstream(support + "/Ventara") << "in the way";
    Model model = make();
    int notices = 0;
    model.onChange([&] { ++notices; });
    model.edit([](Settings& s) { s.mode = Mode::max; });
    model.save();
    // One notice from edit() and one from save(), which notifies on failure too.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(model.settings().mode, Mode::max);
    EXPECT_EQ(model.saveFailure(), "cannot save your settings: Not a directory");
    // There is still no settings file, so its absent date equals the stamp and the tick leaves
    // both the choice and the failure message alone.
    model.tick();
    EXPECT_EQ(model.settings().mode, Mode::max);
    EXPECT_EQ(model.saveFailure(), "cannot save your settings: Not a directory");

    // The folder is there, the file cannot be replaced: a folder holds its place.
    fs::remove(support + "/Ventara");
    // The entry inside keeps the folder from being empty, so a file cannot simply take its place.
    fs::create_directories(home.settingsPath() + "/inside");
    model.save();
    EXPECT_EQ(model.saveFailure(), "cannot save your settings: Is a directory");

    fs::remove_all(home.settingsPath());
    model.save();
    EXPECT_FALSE(model.saveFailure());
    EXPECT_EQ(Settings::parse(home.settingsFile().value_or(""))->mode, Mode::max);
}

TEST_F(ModelTest, AFileWrittenByAnotherProgramReplacesAChoiceThatWasNotSaved) {
    home.writeSettings(R"({"mode":"quiet"})");
    Model model = make();
    const std::string file = home.settingsPath();
    fs::rename(file, file + ".aside");
    fs::create_directories(file + "/inside");
    model.edit([](Settings& s) { s.mode = Mode::max; });
    model.save();
    ASSERT_TRUE(model.saveFailure());

    fs::remove_all(file);
    fs::rename(file + ".aside", file);
    home.writeSettings(R"({"mode":"performance"})");
    // The failed save recorded the date of the folder that stood in the file's place. The file now
    // there has another date, so the tick parses it, and that success drops both the unsaved
    // choice and its message.
    model.tick();
    EXPECT_EQ(model.settings().mode, Mode::performance);
    EXPECT_FALSE(model.saveFailure());
}

// Only the settings path depends on the home folder; the status path is the same for all users.
// The function just builds paths, so no fixture is needed.
TEST(ModelFiles, AreTheUsersSettingsAndTheMachinesStatus) {
    const Model::Files files = Model::filesFor("/Users/ann");
    EXPECT_EQ(files.settings, "/Users/ann/Library/Application Support/Ventara/settings.json");
    EXPECT_EQ(files.status, "/var/run/ventara.json");
}

TEST_F(ModelTest, PutsBackWhatADeadHeatTestLeftAndSaysSo) {
    // kill -9 in a run: the file holds the run's settings, the user's are
    // kept beside it.
    const std::string kept = HeatTestLoan::keptPath(home.settingsPath());
    const std::string message = "a heat test that was stopped without putting your settings "
                                "back left them in " +
                                kept + "; they are back now";
    const std::string mine = R"({"mode":"quiet"})";
    // Recovery consumes the kept copy and rewrites the settings file, so each block has to lay out
    // both again.
    const auto leftBehind = [&] {
        home.writeSettings(R"({"mode":"max","label":"heat-test cpu max #1"})");
        std::ofstream(kept) << mine;
    };
    {
        SCOPED_TRACE("at the start");
        leftBehind();
        Model model = make();
        EXPECT_EQ(model.notice(), message);
        EXPECT_EQ(model.settings().mode, Mode::quiet);
        EXPECT_EQ(home.settingsFile(), mine);
        EXPECT_FALSE(fs::exists(kept));
    }
    {
        SCOPED_TRACE("on a tick, once the test that held it is gone");
        leftBehind();
        testing_support::ForkedChild test(
            [&] { return HeatTestLoan::lock(home.settingsPath()).taken ? 1L : 0L; });
        // Waits for the child's answer that it holds the lock before the model is made. Without
        // that the constructor could recover the copy at once and the checks below would fail.
        ASSERT_EQ(test.answer(), 1);
        Model model = make();
        model.tick();
        EXPECT_EQ(model.notice(), std::nullopt);
        EXPECT_EQ(model.settings().mode, Mode::max) << "a running test's settings are followed";
        EXPECT_TRUE(fs::exists(kept));
        test.end();
        // With the child gone the lock is free, so this tick recovers the copy. Recovery clears
        // the stamp, which makes the same tick read the restored file even though its date may be
        // older than the one last seen.
        model.tick();
        EXPECT_EQ(model.notice(), message);
        EXPECT_EQ(model.settings().mode, Mode::quiet);
        EXPECT_EQ(home.settingsFile(), mine);
    }
}
