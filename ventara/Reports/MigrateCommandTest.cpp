#include "ventara/Reports/MigrateCommand.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Shared/Ventara.h"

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
        home = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(home); }

    std::string home;
    DiskFileSystem disk;
};

} // namespace

TEST_F(MigrateCommand, RefusedForRootWithoutTouchingAFile) {
    EXPECT_EXIT(migrateCommand(true, home, disk), ::testing::ExitedWithCode(2),
                "^ventara: run migrate as yourself, not root \\(the installer uses sudo -u\\)\n$");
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
