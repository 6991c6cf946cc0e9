#include "FanCore/Control/Settings.h"
#include "FanCore/WhatIf/Request.h"
#include "tests/Harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

// `ventara whatif` as the real binary, run as an ordinary user: its usage
// errors, an empty log, a log too short to learn from, and the study of a
// log that the real fan service wrote on a virtual Mac under a scripted
// load, with its page.

namespace {

constexpr const char* needsRoot = "a private /var/log and another user need root";
constexpr uid_t nobody = 65534;

// A folder an ordinary user may write in: its home and the page's place.
struct UserHome {
    harness::TempDir dir;
    UserHome() { chmod(dir.path().c_str(), 0777); }
};

harness::Result whatif(const std::vector<std::string>& args,
                       const std::optional<std::string>& isolateIn, const UserHome& home) {
    std::vector<std::string> words = {"whatif"};
    words.insert(words.end(), args.begin(), args.end());
    harness::Options options{
        .env = {{"VENTARA_VMAC", "/nonexistent/vmac.sock"}, {"HOME", home.dir.path()}},
        .timeout = 60,
        .isolateIn = isolateIn};
    if (harness::runsAsRoot()) options.user = std::pair{nobody, gid_t(nobody)};
    return harness::run(harness::binary("ventara"), words, options);
}

// Half-minute spells of CPU and GPU work at changing levels, as a day has.
std::string loadScript() {
    const int levels[][2] = {{5, 0},  {95, 0},  {40, 10}, {100, 60}, {0, 0},
                             {70, 0}, {20, 80}, {85, 30}, {10, 0},   {60, 50}};
    std::string script = "# cpu gpu, one line a second\n";
    for (const auto& level : levels) {
        for (int second = 0; second < 30; ++second)
            script += std::to_string(level[0]) + " " + std::to_string(level[1]) + "\n";
    }
    return script;
}

} // namespace

TEST(WhatIfEndToEnd, UsageErrorsAndAnEmptyLog) {
    REQUIRE_ROOT(needsRoot);
    UserHome home;
    harness::TempDir empty;
    const std::string usage = "ventara: " + std::string(WhatIf::usage) + "\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, usage},
        {{"--hours", "0", "quiet"}, usage},
        {{"quiet", "--floor"}, usage},
        {{"auto"},
         "ventara: auto is macOS's own fan curve, which the log cannot teach; try quiet, "
         "balanced, performance, max or custom:T:P,...\n"},
        {{"custom:80:0,70:100"},
         "ventara: custom:80:0,70:100: curve temperatures must rise left to right\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto result = whatif(args, empty.path(), home);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, message);
    }
    const auto result = whatif({"--hours", "1.5", "quiet"}, empty.path(), home);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ventara: no log lines in the last 1.5 h at /var/log/ventara (v3 fan "
                          "service installed?)\n");
}

// About four minutes: the service logs a little more than the three minutes
// of a scripted load that the model learns from at least, with a look at
// the log too short to learn from first.
TEST(WhatIfEndToEnd, StudiesTheLogOfTheRealServiceAsAnOrdinaryUser) {
    REQUIRE_ROOT(needsRoot);
    harness::VirtualMac mac("Mac17,9");
    harness::TempDir dir;
    std::ofstream(dir / "load.txt") << loadScript();
    EXPECT_EQ(mac.ctlOrThrow({"load", dir / "load.txt"}),
              "load script of 300 s running, repeating\n");
    UserHome home;
    std::ofstream(dir / "settings.json")
        << Settings(Mode::balanced, 0, true, "45:0,60:25,75:60,85:100").encoded();
    harness::Process service(harness::binary("ventara"),
                             {"daemon", "--settings", dir / "settings.json"},
                             {.env = mac.env(), .isolateIn = dir.path()});

    ASSERT_TRUE(
        harness::waitUntil([&] { return harness::lineCount(dir / "log/ventara") >= 20; }, 60))
        << service.err();
    const auto early = whatif({"quiet"}, dir.path(), home);
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_TRUE(std::regex_match(
        early.err, std::regex("ventara: cannot learn this Mac's heat from the log: too few "
                              "seconds to learn from: \\d+ usable seconds of log in the window, "
                              "at least 180 needed\n")))
        << early.err;

    // A slow machine runs the service's passes late: time enough for 200.
    ASSERT_TRUE(
        harness::waitUntil([&] { return harness::lineCount(dir / "log/ventara") >= 200; }, 250))
        << service.err();
    EXPECT_EQ(service.stop().status, 0);

    const std::string page = home.dir / "page.html";
    const auto result =
        whatif({"--hours", "1", "quiet", "max", "balanced", "--floor", "40", "--html", page},
               dir.path(), home);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 10u) << result.out;
    std::smatch error;
    ASSERT_TRUE(std::regex_match(lines[0], error,
                                 std::regex("What if, last 1 h: \\d+ s of log in 1 piece; the "
                                            "model's error (\\d+\\.\\d) °C RMS, \\d+\\.\\d °C at "
                                            "worst")))
        << lines[0];
    // The virtual Mac is not the model's shape, but close to it.
    EXPECT_LT(std::stod(error[1]), 1.5) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("setting +peak °C +mean °C +heavy s +mean "
                                                      "fan % +fans > 80 % s")))
        << lines[2];
    const std::string figure = "\\d+\\.\\d +\\d+\\.\\d +(\\d+|–) +\\d+ +\\d+";
    const std::string predicted =
        "\\d+\\.\\d \\[\\d+\\.\\d\\] +\\d+\\.\\d \\[\\d+\\.\\d\\] +(\\d+|–) \\[(\\d+|–)\\] +\\d+ "
        "\\[\\d+\\] +\\d+ \\[\\d+\\]";
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("what really ran +" + figure))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("quiet +" + predicted))) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("max +" + predicted))) << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("balanced floor 40% +" + predicted)))
        << lines[6];
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8],
              "[…] = the model's own figure for what really ran: its error on your data.");
    // No settings file in the user's home: the defaults replay what ran.
    EXPECT_EQ(lines[9], "What really ran is replayed with each second's logged mode and your "
                        "settings' floor 0 % and boost on, which the log does not keep.");
    EXPECT_EQ(lines.back(), "page written to " + page);

    std::ifstream read(page);
    const std::string html((std::istreambuf_iterator<char>(read)), {});
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<td>balanced floor 40%</td>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(page.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);

    const auto unwritable =
        whatif({"--hours", "1", "quiet", "--html", "/proc/page.html"}, dir.path(), home);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err.rfind("ventara: cannot write the page to /proc/page.html: ", 0), 0u)
        << unwritable.err;
}
