#include "ventara/HeatTest/SettingsLoan.h"

#include "FanCore/Text/Files.h"
#include "tests/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testing_support::TempFolder;
using testing_support::writeFile;

} // namespace

TEST(SettingsLoan, GivesBackTheBytesItSaved) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    const std::string original = "{ \"mode\" : \"quiet\" }\n\n  "; // any bytes, kept exactly
    writeFile(path, original);
    const auto saved = SettingsLoan::begin(path, "defaults");
    EXPECT_EQ(saved.original, original);
    EXPECT_FALSE(saved.error);
    SettingsLoan& loan = *SettingsLoan::active();
    loan.write("borrowed");
    EXPECT_EQ(files::readAll(path), "borrowed");
    loan.giveBack();
    EXPECT_EQ(files::readAll(path), original);

    // Once closed, a write still on its way changes nothing.
    loan.write("borrowed");
    SettingsLoan::closeActive();
    EXPECT_EQ(files::readAll(path), original);
    loan.write("late");
    EXPECT_EQ(files::readAll(path), original);
}

TEST(SettingsLoan, WithoutAFileLeavesWhatTheServiceRanBefore) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    EXPECT_FALSE(SettingsLoan::begin(path, "defaults").original);
    SettingsLoan::closeActive(); // nothing written: nothing made
    EXPECT_FALSE(std::filesystem::exists(path));

    SettingsLoan::begin(path, "defaults");
    SettingsLoan::active()->write("borrowed");
    SettingsLoan::closeActive();
    EXPECT_EQ(files::readAll(path), "defaults");
}

TEST(SettingsLoan, RefusesWhatItCouldNotPutBack) {
    TempFolder dir;
    const std::string fifo = dir / "fifo", folder = dir / "folder", large = dir / "large";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(folder);
    writeFile(large, std::string(SettingsLoan::maxBytes + 1, ' '));
    EXPECT_EQ(SettingsLoan::begin(fifo, "").error, "not a regular file"); // not waited on
    EXPECT_EQ(SettingsLoan::begin(folder, "").error, "not a regular file");
    EXPECT_EQ(SettingsLoan::begin(large, "").error, "larger than 16 MB");
}
