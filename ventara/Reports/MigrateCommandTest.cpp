/*
 * Runs migrateCommand against a throwaway home folder and checks what it prints, its exit status
 * and what the settings file holds afterwards. The fixture makes the home, hands out the paths
 * below it and can lay down the two files of a heat test: the run's settings in place, the user's
 * beside them. The last two tests start from those same files and end with opposite contents,
 * because in one of them another process holds the heat test's lock.
 */
#include "ventara/Reports/MigrateCommand.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Shared/Ventara.h"
#include "tests/ForkedChild.h"
#include "tests/SettingsFiles.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MigrateCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ventara-migrate-XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern is a writable array and not a pointer
        // to a literal.
        home = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(home); }

    std::string settings() const { return Ventara::settingsPath(home); }
    std::string kept() const { return HeatTestLoan::keptPath(settings()); }
    static std::string mine() { return R"({"mode":"quiet"})"; }

    /// A run's settings in the file, the user's kept beside it, as a heat
    /// test leaves them while it runs or after it was killed.
    void leaveARunsSettings() const {
        // An ofstream makes no folders and its failure is not looked at here, so without this step
        // both files would silently be absent.
        fs::create_directories(Ventara::supportDir(home));
        std::ofstream(settings()) << testing_support::runSettings();
        std::ofstream(kept()) << mine();
    }

    std::string home;
    DiskFileSystem disk;
};

} // namespace

TEST_F(MigrateCommand, RefusedForRootWithoutTouchingAFile) {
    EXPECT_EXIT(migrateCommand(true, home, disk), ::testing::ExitedWithCode(2),
                "^ventara: run migrate as yourself, not root \\(the installer uses sudo -u\\)\n$");
    // The exit happened in a child process, but on the same disk, so a file it had made would show
    // here.
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(MigrateCommand, PrintsTheModeAndTheNote) {
    Settings old;
    old.mode = Mode::max;
    fs::create_directories(Ventara::Legacy::supportDir(home));
    std::ofstream(Ventara::Legacy::supportDir(home) + "/settings.json") << old.encoded();
    ::testing::internal::CaptureStdout();
    const int status = migrateCommand(false, home, disk);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "mode: max\nnote: carried over tolvane settings: max\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Settings::parse(*disk.read(Ventara::settingsPath(home))), old);
}

TEST_F(MigrateCommand, PutsBackWhatADeadHeatTestLeftBeforeItDecides) {
    // kill -9 in a run: the file holds the run's settings, the user's are
    // kept beside it.
    leaveARunsSettings();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(migrateCommand(false, home, disk), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "a heat test that was stopped without putting your settings back left them in " +
                  kept() +
                  "; they are back now\nmode: quiet\nnote: kept Ventara settings: quiet\n");
    EXPECT_EQ(disk.read(settings()), mine());
    EXPECT_FALSE(fs::exists(kept()));
}

TEST_F(MigrateCommand, LeavesTheFileToATestThatRuns) {
    leaveARunsSettings();
    testing_support::ForkedChild test(
        [&] { return HeatTestLoan::lock(settings()).taken ? 1L : 0L; });
    // Asserted, not expected: unless the other process took the lock, the files would look like a
    // dead run's and the checks below would test the wrong case.
    ASSERT_EQ(test.answer(), 1);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(migrateCommand(false, home, disk), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "a heat test is running; it puts your settings back when it ends\n"
              "mode: quiet\nnote: kept Ventara settings: quiet\n");
    EXPECT_EQ(disk.read(settings()), testing_support::runSettings());
    EXPECT_EQ(disk.read(kept()), mine());
}
