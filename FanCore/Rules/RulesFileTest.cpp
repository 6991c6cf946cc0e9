/*
 * Real files in a temporary folder are opened, saved and read back as raw text, so the tests see
 * what lands on disk and not just what the object reports. Failures are provoked through folder
 * permissions and through a plain file placed where a folder is needed. A RulesFile keeps the
 * content it was opened with, so the result of a save is checked by opening or reading the path
 * again.
 */
#include "FanCore/Rules/RulesFile.h"

#include "FanCore/Text/Files.h"
#include "tests/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::TempFolder;
using testing_support::writeFile;

RulesFile opened(const std::string& path) {
    auto file = RulesFile::open(path);
    // Turns the reason into an exception, so a test that expects the file to open ends with that
    // reason.
    if (auto* why = std::get_if<std::string>(&file)) throw std::runtime_error(*why);
    return std::get<RulesFile>(std::move(file));
}

} // namespace

TEST(RulesFile, ReplacesTheRulesAndWritesEveryOtherKeyBack) {
    TempFolder folder;
    const std::string path = folder / "settings.json";
    writeFile(path, R"({"mode":"custom","customCurve":"60:10","floor":250,"future":[1,2],)"
                    R"("loadBoost":false,"rules":[{"mode":"quiet","power":"battery"}]})");
    const RulesFile file = opened(path);
    // Read as the service reads them, but written back as they were: an
    // invalid curve or a floor out of range is not the rules' to fix.
    EXPECT_EQ(file.settings().mode, Mode::balanced);
    EXPECT_EQ(file.rules(), nlohmann::json::parse(R"([{"mode":"quiet","power":"battery"}])"));

    ASSERT_EQ(file.save(nlohmann::json::parse(R"([{"mode":"max","running":"ffmpeg"}])")),
              std::nullopt);
    // The keys come out sorted, floor is still 250, and mode is still custom although settings()
    // reads balanced.
    EXPECT_EQ(*files::readAll(path), "{\n"
                                     "  \"customCurve\": \"60:10\",\n"
                                     "  \"floor\": 250,\n"
                                     "  \"future\": [\n"
                                     "    1,\n"
                                     "    2\n"
                                     "  ],\n"
                                     "  \"loadBoost\": false,\n"
                                     "  \"mode\": \"custom\",\n"
                                     "  \"rules\": [\n"
                                     "    {\n"
                                     "      \"mode\": \"max\",\n"
                                     "      \"running\": \"ffmpeg\"\n"
                                     "    }\n"
                                     "  ]\n"
                                     "}");
    // No rules left: the key goes.
    ASSERT_EQ(file.save(nlohmann::json::array()), std::nullopt);
    // Comparing with nullptr asks for JSON null, which is what rules() gives when the key is gone.
    EXPECT_EQ(opened(path).rules(), nullptr);
    EXPECT_EQ(files::readAll(path)->find("rules"), std::string::npos);
}

TEST(RulesFile, AMissingFileIsTheDefaultsAndIsCreatedWithItsFolder) {
    TempFolder folder;
    const std::string path = folder / "Library/Ventara/settings.json";
    const RulesFile file = opened(path);
    EXPECT_EQ(file.settings(), Settings{});
    EXPECT_EQ(file.rules(), nullptr);
    ASSERT_EQ(file.save(nlohmann::json::parse(R"([{"mode":"quiet","power":"battery"}])")),
              std::nullopt);
    Settings expected;
    expected.kept["rules"] = nlohmann::json::parse(R"([{"mode":"quiet","power":"battery"}])");
    // A file that began as the defaults is written in the same text that Settings::encoded gives.
    EXPECT_EQ(*files::readAll(path), expected.encoded());
}

TEST(RulesFile, SaysWhyItCannotReadOrWrite) {
    TempFolder folder;
    const std::string path = folder / "settings.json";
    // Valid JSON, but with a mode the settings do not know.
    writeFile(path, R"({"mode":"turbo"})");
    EXPECT_EQ(std::get<std::string>(RulesFile::open(path)), path + " does not read as settings");
    writeFile(path, "{}");
    const RulesFile file = opened(path);
    if (geteuid() != 0) {
        // Root writes into a read-only folder all the same.
        ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
        // Mode 0500 allows reading the folder but no new entries in it, so the write fails. [1] is
        // no usable rule, but save does not check what it is given.
        EXPECT_EQ(file.save(nlohmann::json::array({1})),
                  "cannot write " + path + " (Permission denied)");
        chmod(folder.path().c_str(), 0700);
        EXPECT_EQ(*files::readAll(path), "{}");
    }
    // A folder where the file should be cannot be replaced.
    const std::string taken = folder / "taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    // Opened while x does not exist, so it counts as a missing file; the plain file put at x
    // afterwards is what makes the folder impossible to create.
    const RulesFile missing = opened(taken + "/x/settings.json");
    writeFile(taken + "/x", "a file where the folder should be");
    const auto why = missing.save(nlohmann::json::array({1}));
    ASSERT_TRUE(why);
    // Only the start is compared, which leaves the system's own error text open.
    EXPECT_EQ(why->rfind("cannot create " + taken + "/x (", 0), 0u) << *why;
}
