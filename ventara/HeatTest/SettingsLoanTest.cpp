/*
 * Runs the settings loan against real files in a temporary folder and checks the bytes left on
 * disk as well as the answers, since what the loan promises is what the user finds in the file
 * afterwards. The cases follow one path: begin() saves and keeps the file, write() replaces it,
 * and close() or closeActive() decides what stays. The process has a single loan, so a begin()
 * that succeeds destroys the one before it, and a reference from active() must not be used past
 * that point.
 */
#include "ventara/HeatTest/SettingsLoan.h"

#include "FanCore/Shared/HeatTestLoan.h"
#include "tests/SettingsFiles.h"
#include "tests/TempFolder.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::blockWithAFolder;
using testing_support::contents;
using testing_support::modeOf;
using testing_support::runSettings;
using testing_support::TempFolder;
using testing_support::writeFile;
using Kind = SettingsLoan::Ending::Kind;

// Any bytes, kept exactly.
const std::string original = "{ \"mode\" : \"quiet\" }\n\n  ";

} // namespace

TEST(SettingsLoan, KeepsTheBytesAndModeOnDiskAndGivesThemBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    ::chmod(path.c_str(), 0640);
    const auto saved = SettingsLoan::begin(path, "defaults");
    EXPECT_EQ(saved.original, original);
    EXPECT_FALSE(saved.error);
    EXPECT_FALSE(saved.keepError);
    SettingsLoan& loan = *SettingsLoan::active();
    const std::string kept = loan.keptPath();
    EXPECT_EQ(kept, HeatTestLoan::keptPath(path));
    EXPECT_EQ(contents(kept), original) << "on disk before the first change";
    EXPECT_EQ(modeOf(kept), 0640u);

    // write() answers a std::error_code, which is false when there was no error, so EXPECT_FALSE
    // here means the write went in.
    EXPECT_FALSE(loan.write(runSettings()));
    EXPECT_EQ(contents(path), runSettings());
    EXPECT_FALSE(loan.takenBack());
    EXPECT_EQ(loan.close().kind, Kind::restored);
    EXPECT_EQ(contents(path), original);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_FALSE(fs::exists(kept));

    // Once ended, a write still on its way changes nothing, and the ending
    // stays what it was.
    EXPECT_FALSE(loan.write(runSettings()));
    // The empty error above cannot tell a skipped write from a finished one, as both answer it;
    // only the file's bytes show that nothing was written.
    EXPECT_EQ(contents(path), original);
    // The ended loan stays in place as the process's loan, so closeActive() still finds it and
    // answers the stored ending instead of putting anything back twice.
    const auto again = SettingsLoan::closeActive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, Kind::restored);
    EXPECT_EQ(contents(path), original);
}

TEST(SettingsLoan, WithoutAFileLeavesWhatTheServiceRanBefore) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    // No original and no error together mean that there was no file; something unreadable at the
    // path would set the error instead.
    EXPECT_FALSE(SettingsLoan::begin(path, "defaults").original);
    EXPECT_EQ(contents(HeatTestLoan::keptPath(path)), "defaults");
    SettingsLoan::closeActive(); // nothing written: nothing made
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(HeatTestLoan::keptPath(path)));

    // A new loan is needed here, because the one closed above would ignore the write.
    SettingsLoan::begin(path, "defaults");
    SettingsLoan::active()->write(runSettings());
    EXPECT_EQ(SettingsLoan::closeActive()->kind, Kind::restored);
    // Once something was written, ending the loan puts the kept "defaults" there, although no file
    // existed at the start.
    EXPECT_EQ(contents(path), "defaults");
    EXPECT_FALSE(fs::exists(HeatTestLoan::keptPath(path)));
}

TEST(SettingsLoan, RefusesWhatItCouldNotPutBack) {
    TempFolder dir;
    const std::string fifo = dir / "fifo", folder = dir / "folder", large = dir / "large";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    // One byte past the limit, 16777217 against 16777216, is the smallest size that must be
    // refused.
    writeFile(large, std::string(SettingsLoan::maxBytes + 1, ' '));
    EXPECT_EQ(SettingsLoan::begin(fifo, "").error, "not a regular file"); // not waited on
    EXPECT_EQ(SettingsLoan::begin(folder, "").error, "not a regular file");
    EXPECT_EQ(SettingsLoan::begin(large, "").error, "larger than 16 MB");

    // A link, live or dangling, would be replaced by a file of the test's.
    const std::string target = dir / "elsewhere.json", live = dir / "live",
                      dangling = dir / "dangling";
    writeFile(target, original);
    fs::create_symlink(target, live);
    // The dangling link shows why begin() looks at the link itself: a check that followed it would
    // find no file and go on as if the path were free.
    fs::create_symlink(dir / "gone.json", dangling);
    for (const auto& link : {live, dangling}) {
        SCOPED_TRACE(link);
        const auto saved = SettingsLoan::begin(link, "defaults");
        EXPECT_EQ(saved.error, "a symbolic link");
        EXPECT_FALSE(fs::exists(HeatTestLoan::keptPath(link)));
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(contents(target), original);

    // Nowhere to keep the copy: the test must not start either.
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    blockWithAFolder(HeatTestLoan::keptPath(path));
    // The file itself could be read, so `error` stays absent and the reason comes in keepError; a
    // caller has to look at both before it starts.
    EXPECT_EQ(SettingsLoan::begin(path, "").keepError, "Is a directory");
}

TEST(SettingsLoan, AnotherProgramsChoiceIsKept) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    const std::string theirs = Settings(Mode::performance, 33, true, "").encoded();
    // What decides is the label, not the bytes: the added line feed changes the bytes but leaves
    // the label equal, so the file still counts as the test's. A missing label or another run's
    // differs from the last one written, so the file counts as taken back. What does not parse, or
    // is gone, has no label to compare and is restored over.
    const struct {
        const char* what;
        std::optional<std::string> now; // absent: the file is gone
        bool takenBack;
    } cases[] = {
        {"settings without a label, as the menu bar app writes them", theirs, true},
        {"another run's label", runSettings("heat-test cpu quiet #2"), true},
        {"the run's own settings written again", runSettings() + "\n", false},
        {"a file caught half written", "{\"mode\":", false},
        {"no file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, original);
        ASSERT_FALSE(SettingsLoan::begin(path, "defaults").keepError);
        SettingsLoan& loan = *SettingsLoan::active();
        EXPECT_FALSE(loan.takenBack()) << "nothing written yet";
        loan.write(runSettings());
        // Removed first so that the case without content ends with no file at all; the others
        // write theirs anew.
        fs::remove(path);
        if (c.now) writeFile(path, *c.now);
        EXPECT_EQ(loan.takenBack(), c.takenBack);
        const auto ending = loan.close();
        EXPECT_EQ(ending.kind, c.takenBack ? Kind::keptTheirs : Kind::restored);
        // `*c.now` is read only where takenBack is expected, and those cases have content, so the
        // case without a file never dereferences an empty optional.
        EXPECT_EQ(contents(path), c.takenBack ? *c.now : original);
        EXPECT_FALSE(fs::exists(HeatTestLoan::keptPath(path)));
    }
}

TEST(SettingsLoan, ACopyThatCannotGoBackStaysWhereItIs) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    ASSERT_FALSE(SettingsLoan::begin(path, "defaults").keepError);
    SettingsLoan::active()->write(runSettings());
    // A folder cannot be read as settings, so the loan does not take it for another program's
    // choice; it tries to put the copy back and fails on the folder.
    blockWithAFolder(path);
    const auto ending = SettingsLoan::closeActive();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->kind, Kind::failed);
    EXPECT_EQ(ending->error, "Is a directory");
    EXPECT_EQ(ending->kept, HeatTestLoan::keptPath(path));
    EXPECT_EQ(contents(ending->kept), original);
}

TEST(SettingsLoan, AStopAndAWriteNeverCross) {
    // The test writes a run's settings while a stop gives them back: the
    // stop has the last word, however the two meet.
    TempFolder dir;
    const std::string path = dir / "settings.json";
    for (int round = 0; round < 200; ++round) {
        writeFile(path, original);
        ASSERT_FALSE(SettingsLoan::begin(path, "defaults").keepError);
        SettingsLoan& loan = *SettingsLoan::active();
        std::atomic<int> writes = 0;
        std::atomic<bool> stopped = false;
        std::thread test([&] {
            while (!stopped) {
                loan.write(runSettings());
                ++writes;
            }
        });
        // Waits for one, two or three finished writes in turn (round 5 waits for 1 + 5 % 3 = 3),
        // so that the loan has been written to before close() and the two threads meet at varying
        // points.
        while (writes < 1 + round % 3) {
        }
        loan.close();
        // Set only after close(), so the writer may still call write() on the ended loan, which
        // must leave the file alone.
        stopped = true;
        // Joined before the check and the next round: a failed ASSERT returns from the test, which
        // must not destroy a running thread, and the next begin() deletes the loan the thread
        // refers to.
        test.join();
        ASSERT_EQ(contents(path), original) << "round " << round;
    }
}
