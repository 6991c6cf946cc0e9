/*
 * Checks both halves of the migration: the decision, as a table of file contents, and the file
 * work that carries it out. The table goes straight to decide. Most other tests build a throwaway
 * home, place files with put, run the migration on the real disk and read the results back with
 * contentOf. Expected contents mostly come from encoded(), so whole files are compared without
 * spelling out the format.
 */
#include "FanCore/Shared/Migration.h"

#include "FanCore/Shared/Ventara.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A label marks the settings as a heat test's, which decide answers with defaults; without one
// they pass for the user's own.
Settings withMode(Mode mode, std::optional<std::string> label = std::nullopt) {
    Settings s;
    s.mode = mode;
    s.floor = 20;
    s.label = std::move(label);
    return s;
}

// A file that cannot be opened reads as an empty string, so this cannot tell a missing file from
// an empty one; tests of absence ask fs::exists instead.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// content is written out before the test goes on.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A temporary home with the two support folders' paths.
class MigrationRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/ventara-home-XXXXXX";
        home = mkdtemp(pattern);
        oldDir = Ventara::Legacy::supportDir(home);
        newDir = Ventara::supportDir(home);
        current = newDir + "/settings.json";
        earlier = oldDir + "/settings.json";
    }
    void TearDown() override { fs::remove_all(home); }

    Migration::Outcome run() { return Migration::run(oldDir, newDir, disk); }

    DiskFileSystem disk;
    std::string home, oldDir, newDir, current, earlier;
};

// Answers every operation with a failure.
class BrokenFileSystem final : public FileSystem {
  public:
    bool exists(const std::string&) override { return true; }
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    bool write(const std::string&, std::string_view) override { return false; }
    bool move(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
    bool createDirectories(const std::string&) override { return false; }
};

} // namespace

// The current file settles the matter whenever it has content, and the earlier one counts only
// when the current one is absent. For example, junk beside a valid oldMax gives auto, not max.
TEST(MigrationDecide, FirstMatchingRowWins) {
    const std::string kept = withMode(Mode::quiet).encoded();
    const std::string labelled = withMode(Mode::performance, "test 4 of 12").encoded();
    const std::string oldMax = withMode(Mode::max).encoded();
    const std::string oldLabelled = withMode(Mode::quiet, "run 2").encoded();
    const std::string junk = "not settings";
    struct Case {
        std::optional<std::string> newData, oldData;
        Settings settings;
        std::string note;
    };
    const Case cases[] = {
        {kept, oldMax, withMode(Mode::quiet), "kept Ventara settings: quiet"},
        {kept, std::nullopt, withMode(Mode::quiet), "kept Ventara settings: quiet"},
        {labelled, oldMax, Settings{},
         "Ventara settings were left by an interrupted heat test (test 4 of 12, performance); "
         "starting on auto"},
        {junk, oldMax, Settings{},
         "Ventara settings unreadable (kept as settings.json.bad); starting on auto"},
        {"[]", std::nullopt, Settings{},
         "Ventara settings unreadable (kept as settings.json.bad); starting on auto"},
        {std::nullopt, oldMax, withMode(Mode::max), "carried over tolvane settings: max"},
        {std::nullopt, oldLabelled, Settings{},
         "tolvane settings were left by an interrupted heat test (run 2, quiet); starting on auto"},
        {std::nullopt, junk, Settings{}, "tolvane settings unreadable; starting on auto"},
        {std::nullopt, std::nullopt, Settings{}, "fresh install: auto"},
        // Settings read through validation: an invalid custom curve runs balanced.
        {R"({"mode":"custom","customCurve":"60:10"})", std::nullopt,
         [] {
             // The mode falls back to balanced, but the curve text "60:10" stays in the settings
             // as it was read.
             Settings s;
             s.mode = Mode::balanced;
             s.customCurve = "60:10";
             return s;
         }(),
         "kept Ventara settings: balanced"},
    };
    for (const auto& c : cases) {
        const auto outcome = Migration::decide(c.newData, c.oldData);
        EXPECT_EQ(outcome.note, c.note);
        EXPECT_EQ(outcome.settings, c.settings) << c.note;
    }
}

TEST_F(MigrationRun, FreshInstallCreatesTheFolderAndDefaultSettings) {
    const auto outcome = run();
    EXPECT_EQ(outcome, (Migration::Outcome{Settings{}, "fresh install: auto"}));
    EXPECT_EQ(contentOf(current), Settings{}.encoded());
    EXPECT_FALSE(fs::exists(oldDir));
}

TEST_F(MigrationRun, CarriesOverTheEarlierSettingsAndTests) {
    put(earlier, withMode(Mode::max).encoded());
    put(oldDir + "/tests/2025-03-01/report.md", "# report");
    const auto outcome = run();
    EXPECT_EQ(outcome.note, "carried over tolvane settings: max");
    EXPECT_EQ(contentOf(current), withMode(Mode::max).encoded());
    EXPECT_EQ(contentOf(newDir + "/tests/2025-03-01/report.md"), "# report");
    // Tests are moved but settings are copied: the old tests folder is gone, while the earlier
    // settings file stays where it was.
    EXPECT_FALSE(fs::exists(oldDir + "/tests"));
    EXPECT_EQ(contentOf(earlier), withMode(Mode::max).encoded());

    // A second run keeps what the first wrote and moves nothing.
    const auto again = run();
    // The earlier file still says max, but the current one now exists and wins, so the note
    // changes from carried over to kept.
    EXPECT_EQ(again, (Migration::Outcome{withMode(Mode::max), "kept Ventara settings: max"}));
    EXPECT_EQ(contentOf(current), withMode(Mode::max).encoded());
    EXPECT_EQ(contentOf(newDir + "/tests/2025-03-01/report.md"), "# report");
}

TEST_F(MigrationRun, LabelledCurrentSettingsAreReplacedByDefaults) {
    put(current, withMode(Mode::performance, "test 1").encoded());
    const auto outcome = run();
    EXPECT_EQ(outcome.note, "Ventara settings were left by an interrupted heat test (test 1, "
                            "performance); starting on auto");
    // Defaults are written back, so the next run finds ordinary unlabelled settings instead of the
    // same leftover.
    EXPECT_EQ(contentOf(current), Settings{}.encoded());
}

TEST_F(MigrationRun, WhileATestBorrowsTheFileTheKeptSettingsDecide) {
    // The file holds the running test's settings; the user's are kept
    // beside it, and the test puts them back when it ends.
    const std::string borrowed = withMode(Mode::max, "heat-test cpu max #1").encoded();
    put(current, borrowed);
    put(current + ".before-heat-test", withMode(Mode::quiet).encoded());
    put(oldDir + "/tests/a/report.md", "old");
    // Without onLoan the label in this file would count as an interrupted test, and the file would
    // be overwritten with defaults.
    const auto outcome = Migration::run(oldDir, newDir, disk, true);
    EXPECT_EQ(outcome, (Migration::Outcome{withMode(Mode::quiet), "kept Ventara settings: quiet"}));
    EXPECT_EQ(contentOf(current), borrowed);
    EXPECT_EQ(contentOf(current + ".before-heat-test"), withMode(Mode::quiet).encoded());
    // The tests folder still moves during a loan; only the settings file is left alone.
    EXPECT_EQ(contentOf(newDir + "/tests/a/report.md"), "old");

    // Before the test kept anything, the file is still the user's.
    fs::remove(current + ".before-heat-test");
    put(current, withMode(Mode::balanced).encoded());
    // With onLoan set but no kept copy, the decision falls back to the settings file itself.
    EXPECT_EQ(Migration::run(oldDir, newDir, disk, true).note, "kept Ventara settings: balanced");
}

TEST_F(MigrationRun, UnreadableCurrentFileIsSetAsideEvenWithReadableEarlierOne) {
    put(current, "{broken");
    // An older set-aside file gives way to the new one, so only the latest unreadable content
    // remains.
    put(current + ".bad", "older set-aside");
    // Readable, yet not carried over: an unreadable current file ends the search.
    put(earlier, withMode(Mode::quiet).encoded());
    const auto outcome = run();
    EXPECT_EQ(outcome.note,
              "Ventara settings unreadable (kept as settings.json.bad); starting on auto");
    EXPECT_EQ(contentOf(current + ".bad"), "{broken");
    EXPECT_EQ(contentOf(current), Settings{}.encoded());
}

TEST_F(MigrationRun, ReadableCurrentFileIsLeftUntouched) {
    // Spelled differently from encoded(), so a rewrite would show.
    const std::string mine = R"({"mode":"quiet","floor":20})";
    put(current, mine);
    put(earlier, withMode(Mode::max).encoded());
    const auto outcome = run();
    EXPECT_EQ(outcome.note, "kept Ventara settings: quiet");
    EXPECT_EQ(contentOf(current), mine);
}

TEST_F(MigrationRun, ExistingTestsFoldersAreNeverMerged) {
    put(oldDir + "/tests/a/report.md", "old");
    // The folders a and b do not clash, yet nothing moves: the mere presence of the new tests
    // folder stops the move.
    put(newDir + "/tests/b/report.md", "new");
    run();
    EXPECT_EQ(contentOf(oldDir + "/tests/a/report.md"), "old");
    EXPECT_FALSE(fs::exists(newDir + "/tests/a"));
    EXPECT_EQ(contentOf(newDir + "/tests/b/report.md"), "new");
}

TEST(MigrationFailures, AreIgnoredAndTheOutcomeStillReturned) {
    BrokenFileSystem broken;
    const auto outcome = Migration::run("/old", "/new", broken);
    // Each read gives nothing, so the decision sees two absent files and calls it a fresh install,
    // even though exists answers true.
    EXPECT_EQ(outcome, (Migration::Outcome{Settings{}, "fresh install: auto"}));
}

TEST_F(MigrationRun, KeepsTheRulesInEveryRowThatReadsAFile) {
    const nlohmann::json rules = nlohmann::json::parse(
        R"([{"mode":"quiet","power":"battery"},{"from":"22:00","mode":"turbo","to":"07:00"}])");
    const auto withRules = [&](Settings settings) {
        settings.kept["rules"] = rules;
        return settings;
    };
    // Carried over from the earlier folder.
    put(earlier, withRules(withMode(Mode::max)).encoded());
    EXPECT_EQ(run().settings, withRules(withMode(Mode::max)));
    EXPECT_EQ(Settings::parse(contentOf(current))->kept["rules"], rules);

    // Left by an interrupted heat test: auto, and the rules stay.
    put(current, withRules(withMode(Mode::performance, "heat-test 3")).encoded());
    // The earlier file with max is still there, but the labelled current file is decided on first:
    // mode and label go back to defaults while the rules are carried across.
    const auto outcome = run();
    EXPECT_EQ(outcome.settings, withRules(Settings{}));
    EXPECT_EQ(contentOf(current), withRules(Settings{}).encoded());

    // Kept as they are on a second run.
    EXPECT_EQ(run(), (Migration::Outcome{withRules(Settings{}), "kept Ventara settings: auto"}));
}
