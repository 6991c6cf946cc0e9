/*
 * Drives the rules command with a temporary home and status file, and checks its output and what
 * the settings file then holds. The fixture's run serves both kinds of outcome: when the command
 * returns, it hands back the captured output and the status; inside EXPECT_EXIT it runs in a child
 * process that ends there, and the error text is matched against a pattern. serviceSays plays the
 * fan service by writing a status of a chosen age, which decides whether a rule is marked. The
 * tests go from a series of edits through listings to refusals.
 */
#include "ventara/Reports/RulesCommand.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"
#include "tests/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::writeFile;

class RulesCommand : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(Ventara::supportDir(home.path())); }

    /// The command's standard output, and its status.
    std::pair<std::string, int> run(std::vector<std::string> args) {
        // The command expects its own name as args[0] and the action after it; the tests leave the
        // name out.
        args.insert(args.begin(), "rules");
        ::testing::internal::CaptureStdout();
        const int status = rulesCommand(args, false, home.path(), statusPath);
        return {::testing::internal::GetCapturedStdout(), status};
    }

    void put(const std::string& content) { writeFile(settingsPath, content); }
    std::string content() { return files::readAll(settingsPath).value_or("<none>"); }

    /// A status record of the service naming `rule`, `age` seconds old.
    void serviceSays(const char* rule, double age = 1) {
        // Dated back from now: the default of 1 s is inside the command's limit of 10 s, while 30
        // s is past it.
        Status status(text::fromEpochSeconds(text::epochSeconds(text::now()) - age), 50, 10,
                      Mode::quiet, 20, false, {});
        status.rule = rule;
        status.write(statusPath);
    }

    // Declared before the two paths because they are initialised from it, and members are
    // initialised in the order of their declaration.
    TempFolder home;
    std::string settingsPath = Ventara::settingsPath(home.path());
    std::string statusPath = home / "ventara.json";
};

// A regular expression, so the literal bars, brackets and dots are escaped; the closing $ makes
// sure that nothing follows the usage line.
const char* const addUsage =
    "usage: ventara rules add --battery\\|--ac\\|--from HH:MM --to HH:MM \\[--days mon-fri\\]\\|"
    "--running NAME \\.\\.\\. --mode MODE \\[--floor N\\] \\[--boost on\\|off\\] \\[--curve "
    "T:P,\\.\\.\\.\\]\n$";

} // namespace

TEST_F(RulesCommand, AddsListsMovesAndRemovesKeepingTheRestOfTheFile) {
    // "future" is a key the settings have no field for and must survive the edits. The file's
    // floor of 20 differs from the 10 of a rule below, so mixing them up would show.
    put(R"({"customCurve":"40:0,80:100","floor":20,"future":true,"loadBoost":false,"mode":"custom"})");
    EXPECT_EQ(run({}), std::make_pair(std::string("no rules: your own settings decide\n"), 0));

    EXPECT_EQ(run({"add", "--battery", "--mode", "quiet"}).first,
              "added rule 1: on battery \u2192 quiet\n");
    EXPECT_EQ(run({"add", "--from", "22:00", "--to", "07:00", "--days", "mon-fri", "--mode",
                   "quiet", "--floor", "10", "--boost", "off"})
                  .first,
              "added rule 2: 22:00\u201307:00 mon-fri \u2192 quiet, floor 10, boost off\n");
    EXPECT_EQ(run({"add", "--running", "ffmpeg", "--ac", "--mode", "custom"}).first,
              "added rule 3: on AC, ffmpeg running \u2192 custom\n");
    EXPECT_EQ(
        run({"add", "--running", "Blender", "--mode", "custom", "--curve", "40:0,70:100"}).first,
        "added rule 4: Blender running \u2192 custom 40:0,70:100\n");

    // The status carries the rule's condition alone, without its effect; that text is what the
    // list is searched for.
    serviceSays("22:00\u201307:00 mon-fri");
    EXPECT_EQ(run({}).first,
              "  1  on battery \u2192 quiet\n"
              "* 2  22:00\u201307:00 mon-fri \u2192 quiet, floor 10, boost off  (in force)\n"
              "  3  on AC, ffmpeg running \u2192 custom\n"
              "  4  Blender running \u2192 custom 40:0,70:100\n");

    // Battery, night, ffmpeg, Blender becomes Blender, battery, night, ffmpeg, so the remove 2
    // that follows hits the battery rule, which was first before the move.
    EXPECT_EQ(run({"move", "4", "1"}).first,
              "moved rule 4 to 1: Blender running \u2192 custom 40:0,70:100\n");
    EXPECT_EQ(run({"remove", "2"}).first, "removed rule 2: on battery \u2192 quiet\n");

    const auto settings = Settings::parse(content());
    ASSERT_TRUE(settings);
    // In this file kept holds the two keys without a field of their own, future and rules. The
    // rules are a JSON array, so their order is compared as well.
    EXPECT_EQ(settings->kept, nlohmann::json::parse(R"({"future":true,"rules":[
        {"customCurve":"40:0,70:100","mode":"custom","running":"Blender"},
        {"days":"mon-fri","floor":10.0,"from":"22:00","loadBoost":false,"mode":"quiet","to":"07:00"},
        {"mode":"custom","power":"ac","running":"ffmpeg"}]})"));
    EXPECT_EQ(settings->mode, Mode::custom);
    EXPECT_EQ(settings->floor, 20);
    EXPECT_FALSE(settings->loadBoost);

    // Removing the last rule removes the key.
    for (int i = 0; i < 3; ++i)
        run({"remove", "1"});
    // Searches the raw text, because an empty list left behind would also be listed as no rules.
    EXPECT_EQ(content().find("rules"), std::string::npos);
}

TEST_F(RulesCommand, MarksOnlyAFreshStatusAndShowsSkippedRulesWithWhy) {
    put(R"({"rules":[{"mode":"turbo","power":"ac"},{"mode":"quiet","power":"battery"},
                     {"mode":"max","power":"battery"},{"mode":"max","running":"a\u001bb"}]})");
    serviceSays("on battery", 30);
    // The unusable first entry keeps number 1, so the others are not renumbered. The escape
    // character in the last name is printed as four visible characters and does not reach the
    // terminal.
    const std::string unmarked =
        "  1  skipped (unknown mode \"turbo\"): {\"mode\":\"turbo\",\"power\":\"ac\"}\n"
        "  2  on battery \u2192 quiet\n"
        "  3  on battery \u2192 max\n"
        "  4  a\\x1bb running \u2192 max\n";
    EXPECT_EQ(run({}).first, unmarked);
    serviceSays("on battery");
    // Rules 2 and 3 have the same text, which is all the status gives, so the mark goes to the
    // first of them.
    const std::string line = "  2  on battery \u2192 quiet\n";
    auto marked = unmarked;
    marked.replace(marked.find(line), line.size(), "* 2  on battery \u2192 quiet  (in force)\n");
    EXPECT_EQ(run({}).first, marked);
}

TEST_F(RulesCommand, BadInputSaysWhyWithAUsageLineAndWritesNothing) {
    // Holds exactly one rule, so the numbers 2 and 0 in the cases below lie just outside the range
    // on either side.
    const std::string before =
        R"({"mode":"balanced","rules":[{"mode":"quiet","power":"battery"}]})";
    put(before);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"add", "--battery"}, "--mode is needed\n" + std::string(addUsage)},
        {{"add", "--mode", "turbo", "--ac"}, "unknown mode \"turbo\"\n" + std::string(addUsage)},
        {{"add", "--mode", "quiet"},
         "no condition \\(power, from and to, or running\\)\n" + std::string(addUsage)},
        {{"add", "--battery", "--ac", "--mode", "quiet"},
         "--battery and --ac go once, not both\n" + std::string(addUsage)},
        {{"add", "--from", "22:00", "--mode", "quiet"},
         "from and to go together\n" + std::string(addUsage)},
        {{"add", "--from", "10pm", "--to", "07:00", "--mode", "quiet"},
         "bad time \"10pm\" \\(HH:MM, 00:00 to 23:59\\)\n" + std::string(addUsage)},
        {{"add", "--battery", "--mode", "quiet", "--floor", "110"},
         "--floor must be a number from 0 to 100\n" + std::string(addUsage)},
        {{"add", "--battery", "--mode", "quiet", "--boost", "yes"},
         "--boost must be on or off\n" + std::string(addUsage)},
        {{"add", "--battery", "--mode"}, "--mode needs a value\n" + std::string(addUsage)},
        {{"add", "--battery", "--mode", "quiet", "--mode", "max"},
         "--mode given twice\n" + std::string(addUsage)},
        {{"add", "--quiet"}, "unknown option --quiet\n" + std::string(addUsage)},
        {{"add", "--ac", "--mode", "custom", "--curve", "60:10"},
         "invalid custom curve \"60:10\" \\(curve needs at least 2 points, like 50:0,85:100\\)\n" +
             std::string(addUsage)},
        {{"remove"}, "wrong number of arguments\nusage: ventara rules remove N\n$"},
        {{"remove", "2"}, "no rule 2 \\(there are 1 rule\\)\nusage: ventara rules remove N\n$"},
        {{"remove", "one"}, "not a rule number: one\nusage: ventara rules remove N\n$"},
        {{"move", "1", "0"}, "no rule 0 \\(there are 1 rule\\)\nusage: ventara rules move N M\n$"},
        {{"move", "1"}, "wrong number of arguments\nusage: ventara rules move N M\n$"},
        {{"list"},
         "unknown rules command list\nusage: ventara rules \\[add \\.\\.\\.\\|remove N\\|"
         "move N M\\]\n$"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        // The child that exits works on the same disk, so anything it wrote before ending would
        // show in the comparison that follows.
        EXPECT_EXIT(run(args), ::testing::ExitedWithCode(2), "^ventara: " + message);
        EXPECT_EQ(content(), before);
    }
}

TEST_F(RulesCommand, RefusesRootAHeatTestAndAnUnreadableFile) {
    put(R"({"mode":"balanced"})");
    EXPECT_EXIT(rulesCommand({"rules"}, true, home.path(), statusPath),
                ::testing::ExitedWithCode(2),
                "^ventara: run rules as yourself, not root \\(the settings file is yours\\)\n$");

    const std::string test =
        R"({"label":"heat-test 1/2","mode":"max","rules":[{"mode":"quiet","power":"battery"}]})";
    // The label alone makes this a running test. Listing still works and adds a line, while remove
    // 1, valid in itself, is refused with status 1.
    put(test);
    EXPECT_EQ(run({}).first, "  1  on battery \u2192 quiet\n"
                             "a heat test runs: the rules wait until it ends\n");
    EXPECT_EXIT(run({"remove", "1"}), ::testing::ExitedWithCode(1),
                "^ventara: a heat test runs \\(its label is in the settings file\\); change the "
                "rules when it ends\n$");
    EXPECT_EQ(content(), test);

    // An unknown mode at the top level makes the whole file unreadable as settings; inside a rule
    // it only skips that rule.
    put(R"({"mode":"turbo"})");
    EXPECT_EXIT(run({}), ::testing::ExitedWithCode(1),
                "^ventara: " + settingsPath + " does not read as settings\n$");
    // The options are right and the file is what stops the edit, so the status is 1 and no usage
    // line follows.
    put(R"({"rules":{"mode":"quiet"}})");
    EXPECT_EXIT(run({"add", "--ac", "--mode", "max"}), ::testing::ExitedWithCode(1),
                "^ventara: the rules in the settings file are not a list; fix them by hand\n$");
}
