#include "FanCore/Control/Settings.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "tests/AppsReference.h"
#include "tests/Harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

// `ventara apps` as the real binary: its argument check, an empty log, and the
// report over a log that the real fan service wrote on a virtual Mac, all
// with /var/log in a private folder.

namespace {

constexpr const char* needsRoot = "a private /var/log needs root";

harness::Result apps(const std::vector<std::string>& args, std::optional<std::string> isolateIn) {
    std::vector<std::string> words = {"apps"};
    words.insert(words.end(), args.begin(), args.end());
    // No virtual Mac answers: the command must not need one.
    return harness::run(harness::binary("ventara"), words,
                        {.env = {{"VENTARA_VMAC", "/nonexistent/vmac.sock"}},
                         .timeout = 20,
                         .isolateIn = std::move(isolateIn)});
}

} // namespace

TEST(AppsEndToEnd, HoursFromOneSecondToAWeek) {
    for (const char* bad : {"0", "-1", "169", "168.01", "x", "nan", "", " 2", "2h"}) {
        const auto result = apps({bad}, std::nullopt);
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_EQ(result.out, "") << bad;
        EXPECT_EQ(result.err, "ventara: apps [hours 1-168]\n") << bad;
    }
}

TEST(AppsEndToEnd, NoLogLines) {
    REQUIRE_ROOT(needsRoot);
    harness::TempDir dir;
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "24.0"}, {{"1.5"}, "1.5"}, {{"168"}, "168.0"}, {{"0.5", "ignored"}, "0.5"}};
    for (const auto& [args, hours] : cases) {
        const auto result = apps(args, dir.path());
        EXPECT_EQ(result.status, 1) << hours;
        EXPECT_EQ(result.out, "") << hours;
        EXPECT_EQ(result.err, "ventara: no log lines in the last " + std::string(hours) +
                                  " h at /var/log/ventara (v3 fan service installed?)\n");
    }
}

TEST(AppsEndToEnd, ReportsTheLogOfTheRealService) {
    REQUIRE_ROOT(needsRoot);
    harness::VirtualMac mac("Mac17,9");
    mac.ctlOrThrow({"temp", "71.5"});
    mac.ctlOrThrow({"pressure", "2"});
    harness::TempDir dir;
    {
        std::ofstream(dir / "settings.json")
            << Settings(Mode::balanced, 0, true, "45:0,60:25,75:60,85:100").encoded();
        harness::Process service(harness::binary("ventara"),
                                 {"daemon", "--settings", dir / "settings.json"},
                                 {.env = mac.env(), .isolateIn = dir.path()});
        // Three seconds logged: the second and later carry the programs'
        // energy, which needs two looks at the processes.
        ASSERT_TRUE(
            harness::waitUntil([&] { return harness::lineCount(dir / "log/ventara") >= 3; }, 20))
            << service.err();
        EXPECT_EQ(service.stop().status, 0);
    }

    const auto records =
        DailyLog(dir / "log/ventara", 7).read(text::fromEpochSeconds(0), text::now());
    ASSERT_GE(records.size(), 3u);
    const auto result = apps({"1"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, appsReference(records, 1));
    EXPECT_EQ(result.out.rfind("Apps by heat, last 1 h (" + std::to_string(records.size()) +
                                   " s logged; max 71.5 °C; heavy pressure " +
                                   std::to_string(records.size()) +
                                   " s)\n\nAll the time:\n| rank |",
                               0),
              0u)
        << result.out;
}
