/*
 * Runs the loan of the settings file on a real disk: where the lock and the copy lie, the way of a
 * copy from keep() to putBack() or drop(), and what recover() decides for the states a dead test
 * can leave. A forked child plays the running test, since runningTest() does not count a lock held
 * by the calling process itself.
 */
#include "FanCore/Shared/HeatTestLoan.h"

#include "FanCore/Control/Settings.h"
#include "tests/ForkedChild.h"
#include "tests/SettingsFiles.h"
#include "tests/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::blockWithAFolder;
using testing_support::contents;
using testing_support::ForkedChild;
using testing_support::modeOf;
using testing_support::runSettings;
using testing_support::TempFolder;
using testing_support::writeFile;

// The user's own bytes, which no program of ours writes.
const std::string users = "{ \"mode\": \"quiet\", \"floor\": 12 }\n";

} // namespace

TEST(HeatTestLoan, PlacesBesideTheSettingsFile) {
    EXPECT_EQ(HeatTestLoan::lockPath("/h/Library/Application Support/Ventara/settings.json"),
              "/h/Library/Application Support/Ventara/heat-test.lock");
    EXPECT_EQ(HeatTestLoan::keptPath("/h/Ventara/settings.json"),
              "/h/Ventara/settings.json.before-heat-test");
}

TEST(HeatTestLoan, TheKeptCopyComesBackWithItsModeInOneStep) {
    TempFolder dir;
    const std::string settings = dir / "settings.json";
    const std::string kept = HeatTestLoan::keptPath(settings);
    // keep() answers an error code, so false means done. 0604 is an unusual mode, so finding it
    // again shows that it was carried over and is not a default.
    EXPECT_FALSE(HeatTestLoan::keep(settings, users, 0604u));
    EXPECT_EQ(contents(kept), users);
    EXPECT_EQ(modeOf(kept), 0604u);
    EXPECT_FALSE(fs::exists(kept + ".tmp"));

    // The borrowed file gets other bytes and another mode, 0666, so both must come from the copy
    // when the user's are found again.
    writeFile(settings, runSettings());
    ::chmod(settings.c_str(), 0666);
    EXPECT_EQ(HeatTestLoan::putBack(settings), std::nullopt);
    EXPECT_EQ(contents(settings), users);
    EXPECT_EQ(modeOf(settings), 0604u);
    EXPECT_FALSE(fs::exists(kept));
    // The rename took the copy away, so a second attempt finds none and returns the system's text
    // for that.
    EXPECT_EQ(HeatTestLoan::putBack(settings), "No such file or directory");

    // Dropped when the user's newer choice replaces it; gone already is fine.
    EXPECT_FALSE(HeatTestLoan::keep(settings, users, std::nullopt));
    EXPECT_EQ(HeatTestLoan::drop(settings), std::nullopt);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(HeatTestLoan::drop(settings), std::nullopt);

    // keep() does not create a missing folder; the error goes back to the caller.
    EXPECT_EQ(HeatTestLoan::keep(dir / "missing/settings.json", users, std::nullopt),
              std::errc::no_such_file_or_directory);
}

TEST(HeatTestLoan, RecoveryPutsBackWhatADeadTestLeft) {
    const std::string back = "a heat test that was stopped without putting your settings back "
                             "left them in ";
    // The cases differ in what the settings file holds when recovery starts; the kept copy is the
    // same in each. Labelled settings, no file and bytes that do not parse all lose to the copy.
    // Valid settings without a label win, and the copy goes.
    const struct {
        const char* what;
        std::optional<std::string> current; // absent: no settings file
        bool putBack;
    } cases[] = {
        {"the dead test's labelled settings", runSettings(), true},
        {"no settings file", std::nullopt, true},
        {"a file that does not read as settings", "{not json", true},
        {"settings the user chose since", Settings(Mode::balanced, 20, true, "").encoded(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string settings = dir / "settings.json";
        if (c.current) writeFile(settings, *c.current);
        ASSERT_FALSE(HeatTestLoan::keep(settings, users, 0600u));
        const auto recovery = HeatTestLoan::recover(settings);
        // Either outcome uses up the copy: it is renamed over the settings file or removed.
        EXPECT_FALSE(fs::exists(HeatTestLoan::keptPath(settings)));
        if (c.putBack) {
            ASSERT_TRUE(recovery);
            EXPECT_FALSE(recovery->failed);
            EXPECT_EQ(recovery->message,
                      back + HeatTestLoan::keptPath(settings) + "; they are back now");
            EXPECT_EQ(contents(settings), users);
            EXPECT_EQ(modeOf(settings), 0600u);
        } else {
            EXPECT_FALSE(recovery);
            EXPECT_EQ(contents(settings), *c.current);
        }
        // With the copy gone, a second recovery has nothing to act on and stays silent.
        EXPECT_FALSE(HeatTestLoan::recover(settings)) << "once only";
    }

    {
        SCOPED_TRACE("a path that needs escaping, and a copy that cannot go back");
        TempFolder dir;
        // The folder's name holds a real line break, which the message must show as a backslash
        // and an "n" so that it stays on one line.
        fs::create_directories(dir / "a\nb");
        const std::string settings = dir / "a\nb/settings.json";
        // A folder at the settings path serves twice: it does not read as settings, so recovery
        // tries to put the copy back, and rename() then refuses to put a file over a folder.
        blockWithAFolder(settings);
        ASSERT_FALSE(HeatTestLoan::keep(settings, users, std::nullopt));
        const auto recovery = HeatTestLoan::recover(settings);
        ASSERT_TRUE(recovery);
        EXPECT_TRUE(recovery->failed);
        EXPECT_EQ(recovery->message, back + dir.path() +
                                         "/a\\nb/settings.json.before-heat-test; they could not "
                                         "be put back: Is a directory");
        EXPECT_EQ(contents(HeatTestLoan::keptPath(settings)), users) << "kept still";
    }
}

TEST(HeatTestLoan, NoCopyNoRecovery) {
    TempFolder dir;
    EXPECT_FALSE(HeatTestLoan::recover(dir / "settings.json"));
    // A file where the folder should be is no copy left behind either.
    writeFile(dir / "Ventara", "in the way");
    // Looking up a path below a plain file fails, and recovery takes that as no copy.
    EXPECT_FALSE(HeatTestLoan::recover(dir / "Ventara/settings.json"));
}

TEST(HeatTestLoan, NothingIsTouchedWhileATestRuns) {
    TempFolder dir;
    const std::string settings = dir / "settings.json";
    writeFile(settings, runSettings());
    ASSERT_FALSE(HeatTestLoan::keep(settings, users, std::nullopt));
    // A copy without a held lock does not count as a running test.
    EXPECT_EQ(HeatTestLoan::runningTest(settings), std::nullopt);

    // The child answers 1 when it got the lock; asking for the answer first makes sure the lock is
    // held before the checks below.
    ForkedChild test([&] { return HeatTestLoan::lock(settings).taken ? 1L : 0L; });
    ASSERT_EQ(test.answer(), 1);
    EXPECT_EQ(HeatTestLoan::runningTest(settings), test.pid());
    // The second attempt fails without waiting and names the process that holds the lock.
    const auto second = HeatTestLoan::lock(settings);
    EXPECT_FALSE(second.taken);
    EXPECT_EQ(second.holder, test.pid());
    // Labelled settings beside a copy would be put back if no test ran; here the child's lock
    // alone holds recovery off.
    EXPECT_FALSE(HeatTestLoan::recover(settings));
    EXPECT_EQ(contents(settings), runSettings());
    EXPECT_EQ(contents(HeatTestLoan::keptPath(settings)), users);

    // Once it is gone, its copy comes back; a test that holds the lock
    // itself recovers too.
    test.end();
    // This process now holds the lock, and runningTest() leaves out its own pid, so recover() goes
    // ahead instead of being blocked by its caller.
    ASSERT_TRUE(HeatTestLoan::lock(settings).taken);
    EXPECT_EQ(HeatTestLoan::runningTest(settings), std::nullopt);
    ASSERT_TRUE(HeatTestLoan::recover(settings));
    EXPECT_EQ(contents(settings), users);
}
