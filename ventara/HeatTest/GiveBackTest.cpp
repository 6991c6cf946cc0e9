/*
 * Checks how a process that holds borrowed settings ends: by its exit status, its text on standard
 * error and the file it leaves. In the death tests borrow() sets up the child, one event ends it,
 * and the parent then reads the file. The loan belongs to a process, so each child starts with its
 * own; the last test uses no child and ends its first loan before it begins another.
 */
#include "ventara/HeatTest/GiveBack.h"

#include "FanCore/Text/Files.h"
#include "tests/SettingsFiles.h"
#include "tests/TempFolder.h"
#include "ventara/Entry.h"
#include "ventara/HeatTest/StopSignals.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

// Each way out of a heat test, in a child process that borrowed the
// settings: the child ends as the way out ends it, and the parent finds the
// user's bytes back in the file.

namespace {

using testing_support::blockWithAFolder;
using testing_support::contents;
using testing_support::runSettings;
using testing_support::TempFolder;
using testing_support::writeFile;

const std::string original = "{ \"mode\": \"quiet\", \"floor\": 12 }\n";

// Console lines on standard error, where the death test reads them.
std::shared_ptr<TestConsole> errorConsole() {
    return std::make_shared<TestConsole>([](std::string_view line) {
        return files::writeAll(STDERR_FILENO, std::string(line) + "\n");
    });
}

// The child's part: the settings borrowed, and every way out prepared as
// the test prepares them (or not).
void borrow(const std::string& path, bool waysOut = true) {
    // No test here expects status 3, so a loan that cannot begin fails the test instead of passing
    // for a way out.
    if (SettingsLoan::begin(path, "defaults").keepError) std::_Exit(3);
    SettingsLoan::active()->write(runSettings());
    if (waysOut) GiveBack::onEveryWayOut(errorConsole());
}

// The signal is handled on another thread, which ends the process. The child's main thread must
// stay here until then, as a death test statement that runs to its end counts as a failure.
[[noreturn]] void waitForTheEnd() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

TEST(GiveBackDeathTest, EveryStopSignalGivesTheSettingsBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    for (const int signal : StopSignals::all()) {
        SCOPED_TRACE(std::string(strsignal(signal)));
        // Written anew for each signal, so one that leaves the file changed does not spoil the
        // next round.
        writeFile(path, original);
        EXPECT_EXIT(
            {
                borrow(path);
                ::kill(::getpid(), signal);
                waitForTheEnd();
            },
            ::testing::ExitedWithCode(130), "^\nstopped; your fan settings are restored\n$");
        EXPECT_EQ(contents(path), original);
    }
}

TEST(GiveBackDeathTest, AStopSaysSoWhenTheSettingsCannotGoBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    // The path is blocked only after the loan has begun, so what fails is the putting back, and
    // the status becomes 1 instead of 130.
    EXPECT_EXIT(
        {
            borrow(path);
            blockWithAFolder(path);
            ::kill(::getpid(), SIGINT);
            waitForTheEnd();
        },
        ::testing::ExitedWithCode(1),
        "^\ncould not put your settings back: Is a directory; they are kept in " + path +
            ".before-heat-test\n$");
    EXPECT_EQ(contents(path + ".before-heat-test"), original);
}

TEST(GiveBackDeathTest, TheTerminateHandlerGivesThemBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    // The default terminate handler also ends in SIGABRT, so it is the file's contents, checked
    // afterwards, that show the loan was closed.
    EXPECT_EXIT(
        {
            borrow(path);
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(contents(path), original);
}

TEST(GiveBackDeathTest, AnExceptionGivesThemBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    // With waysOut false neither the terminate handler nor the signal thread is set up, so the
    // settings can only come back through guarded().
    EXPECT_EXIT(
        {
            borrow(path, false);
            guarded([]() -> int { throw std::runtime_error("boom"); });
        },
        ::testing::ExitedWithCode(1), "^ventara: boom\n$");
    EXPECT_EQ(contents(path), original);
}

TEST(GiveBack, EndLoanNamesASettingsFileThatCouldNotGoBack) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    writeFile(path, original);
    ASSERT_FALSE(SettingsLoan::begin(path, "defaults").keepError);
    SettingsLoan::active()->write(runSettings());
    blockWithAFolder(path);
    EXPECT_EQ(GiveBack::endLoan("boom"), "boom; could not put your settings back: Is a "
                                         "directory; they are kept in " +
                                             path + ".before-heat-test");

    // The first loan is over although its file could not go back, so a second can begin in the
    // same process. This one ends well, and the message comes back unchanged.
    writeFile(dir / "other.json", original);
    ASSERT_FALSE(SettingsLoan::begin(dir / "other.json", "defaults").keepError);
    SettingsLoan::active()->write(runSettings());
    EXPECT_EQ(GiveBack::endLoan("boom"), "boom");
    EXPECT_EQ(contents(dir / "other.json"), original);
}
