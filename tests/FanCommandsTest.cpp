/*
 * Runs `ventara` against a virtual Mac and compares its exit status, standard output and standard
 * error with expected texts. The virtual Mac keeps its state between commands, so a later `status`
 * shows what an earlier `set` or `run` left behind. Tests that get as far as writing to the SMC
 * ask for root first. The last test works differently: it calls runProgram() in a forked child,
 * with an SMC service that fails on one chosen write.
 */
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCRecord.h"
#include "tests/Harness.h"
#include "ventara/Console/Console.h"
#include "ventara/Entry.h"

#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <unistd.h>

// The fan commands run as the real binary against a virtual Mac, one per test.

using harness::VirtualMac;

namespace {

// Blocks until the program has ended. After 30 seconds it is killed and reports status 137 (128 +
// 9), so a hanging command fails its test instead of stalling the suite.
harness::Result ventara(const VirtualMac& mac, const std::vector<std::string>& args) {
    return harness::run(harness::binary("ventara"), args, {.env = mac.env(), .timeout = 30});
}

// Only text that ends in a line feed counts: "a\nb" gives just "a". Output without its last line
// feed therefore comes out one line short in the size checks.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

constexpr const char* needsRoot = "writing to the SMC needs root";

} // namespace

TEST(FanCommands, StatusOfTheThreeModels) {
    struct Case {
        const char* model;
        const char* access;
        int fans;
        const char* fan0; // the tachometer flickers by a few rpm
    };
    const Case cases[] = {
        {"Mac17,9", "control: on (Mac17,9 profile)", 2,
         R"(fan 0   23\d\d rpm  \(min 2317, max 7826\)  auto)"},
        {"Mac18,5", "control: on (Mac18,5 profile)", 1,
         R"(fan 0   1\d\d\d rpm  \(min 1000, max 4900\)  auto)"},
        {"Mac14,2",
         "read-only: Mac14,2 has no tested fan profile yet; macOS keeps the fans (run `ventara "
         "profile` and add it)",
         2, R"(fan 0   12\d\d rpm  \(min 1200, max 5700\)  auto)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        VirtualMac mac(c.model);
        // A cool chip: the firmware keeps the fans near their minimum.
        mac.ctlOrThrow({"temp", "40.25"});
        const std::regex fan0(c.fan0);
        harness::Result result;
        // The fans may need time to settle, so the command is repeated until fan 0 matches.
        // `result` lives outside the lambda, so the checks below use the very output that matched.
        ASSERT_TRUE(harness::waitUntil(
            [&] {
                result = ventara(mac, {"status"});
                const auto out = lines(result.out);
                return out.size() > 2 && std::regex_match(out[2], fan0);
            },
            20))
            << result.out;
        EXPECT_EQ(result.status, 0);
        const auto out = lines(result.out);
        ASSERT_EQ(out.size(), size_t(2 + c.fans));
        EXPECT_EQ(out[0], "Chip 40.2°C"); // 40.25 rounds to even
        EXPECT_EQ(out[1], c.access);
    }
}

TEST(FanCommands, KeysAndProfile) {
    VirtualMac mac("Mac17,9");
    const auto keys = ventara(mac, {"keys", "F0"});
    EXPECT_EQ(keys.status, 0);
    const auto listed = lines(keys.out);
    ASSERT_FALSE(listed.empty());
    for (const std::string& line : listed)
        EXPECT_EQ(line.rfind("F0", 0), 0u) << line;
    // The last column holds the raw bytes: 7826.0 as a 32-bit float is 0x45f49000, shown lowest
    // byte first.
    EXPECT_NE(keys.out.find("F0Mx  flt  7826.00  0090f445\n"), std::string::npos);
    EXPECT_NE(keys.out.find("F0md  ui8  0.00  00\n"), std::string::npos);
    EXPECT_EQ(ventara(mac, {"keys", "Nothing"}).out, "");

    const auto profile = ventara(mac, {"profile"});
    EXPECT_EQ(profile.status, 0);
    // Pins the names and their alphabetical order, while \s* leaves the indentation open.
    const std::regex keyOrder(
        R"(^\{\s*"chipKeys": 65,\s*"fanMax": \[\s*7826\.0,\s*7826\.0\s*\],\s*"fanMin": \[\s*2317\.0,\s*2317\.0\s*\],)"
        R"(\s*"fans": 2,\s*"hasFtst": false,\s*"modeKeyCase": "md",\s*"model": "Mac17,9"\s*\}\n$)");
    EXPECT_TRUE(std::regex_match(profile.out, keyOrder)) << profile.out;
}

TEST(FanCommands, SetWithinAboveAndBelowRange) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9");
    const auto set = ventara(mac, {"set", "2500"});
    EXPECT_EQ(set.status, 0);
    const auto out = lines(set.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[2].ends_with("(min 2317, max 7826)  manual, target 2500")) << out[2];
    EXPECT_TRUE(out[3].ends_with("(min 2317, max 7826)  manual, target 2500")) << out[3];

    // Without this the target of 2500 would still show as manual, and the search after the loop
    // could not tell whether a refused value had been written.
    ventara(mac, {"set", "auto"});
    // Above the range, below it, not a number, and nan, which compares false with both limits and
    // would slip past a plain test for too low or too high.
    for (const char* value : {"9000", "1000", "abc", "nan"}) {
        const auto refused = ventara(mac, {"set", value});
        EXPECT_EQ(refused.status, 2) << value;
        EXPECT_EQ(refused.err, "ventara: rpm must be 2317...7826, max or auto\n") << value;
    }
    // Nothing was written by the refused values.
    EXPECT_EQ(ventara(mac, {"status"}).out.find("manual"), std::string::npos);

    const auto none = ventara(mac, {"set"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "ventara: set needs <rpm>, max or auto\n");
}

TEST(FanCommands, SetMaxAndAuto) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac18,5");
    const auto max = ventara(mac, {"set", "max"});
    EXPECT_EQ(max.status, 0);
    EXPECT_NE(max.out.find("(min 1000, max 4900)  manual, target 4900\n"), std::string::npos);
    const auto back = ventara(mac, {"set", "auto"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.out, "fans back to auto\n");
    EXPECT_NE(ventara(mac, {"status"}).out.find("(min 1000, max 4900)  auto\n"), std::string::npos);
}

TEST(FanCommands, ReadOnlyMacRefusesSetButHandsBack) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac14,2");
    const char* reason = "ventara: read-only: Mac14,2 has no tested fan profile yet; macOS keeps "
                         "the fans (run `ventara profile` "
                         "and add it)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "3000"}, {"run"}}) {
        const auto refused = ventara(mac, args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, reason);
    }
    // Handing back needs no fan profile, so `set auto` must succeed where `set 3000` was refused.
    const auto back = ventara(mac, {"set", "auto"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.out, "fans back to auto\n");
}

TEST(FanCommands, RunWritesOnlyWhatTheHysteresisLetsThrough) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9");
    // With this curve the fan percentage equals the temperature.
    mac.ctlOrThrow({"temp", "40"});
    harness::Process run(harness::binary("ventara"),
                         {"run", "--curve", "0:0,100:100", "--interval", "0.5"},
                         {.env = mac.env()});
    ASSERT_EQ(run.readLine(), "running curve 0:0,100:100; Ctrl-C to stop");
    ASSERT_TRUE(run.waitForLine("CPU 40.0°C  →  40%  fans "));
    // Asks a second ventara process, so the value comes from the virtual Mac and not from the
    // running loop's own output. 15 is the length of "manual, target "; what follows up to the
    // line feed is the number of the first manual fan.
    const auto target = [&] {
        const auto out = ventara(mac, {"status"}).out;
        const auto at = out.find("manual, target ");
        return at == std::string::npos ? std::string("none")
                                       : out.substr(at + 15, out.find('\n', at) - at - 15);
    };
    EXPECT_EQ(target(), "4520"); // 2317 + 40 % of 5509

    // 1.9 points from the last value let through: held back.
    mac.ctlOrThrow({"temp", "41.9"});
    // Waiting for this line makes sure the loop has taken in 41.9 before the target is read;
    // otherwise the check could pass just by being early.
    ASSERT_TRUE(run.waitForLine("CPU 41.9°C  →  40%  fans "));
    EXPECT_EQ(target(), "4520");
    // 2 points: let through and written.
    mac.ctlOrThrow({"temp", "42"});
    ASSERT_TRUE(run.waitForLine("CPU 42.0°C  →  42%  fans "));
    // 42 % of 5509 is 2313.78, which makes 4630.78; like 4520.6 above, it shows without its
    // fraction.
    EXPECT_EQ(target(), "4630");

    // Ctrl-C hands the fans back with an empty line and the message.
    const auto stopped = run.stop(SIGINT);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_TRUE(stopped.out.ends_with("\nfans back to auto\n")) << stopped.out;
    EXPECT_EQ(target(), "none");
}

TEST(FanCommands, RunRefusesABadCurveBeforeTouchingTheFans) {
    VirtualMac mac("Mac17,9");
    // One point is no curve. The refusal comes before any write, so this test needs no root.
    const auto result = ventara(mac, {"run", "--curve", "50:0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "ventara: curve needs at least 2 points, like 50:0,85:100\n");
    EXPECT_EQ(ventara(mac, {"status"}).out.find("manual"), std::string::npos);
}

TEST(FanCommands, NoVirtualMacIsNoSMC) {
    const auto result = harness::run(harness::binary("ventara"), {"status"},
                                     {.env = {{"VENTARA_VMAC", "/nonexistent/vmac.sock"}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ventara: cannot open AppleSMC (code -1)\n");
}

TEST(FanCommands, RunHandsTheFansBackWhenItsOutputCloses) {
    REQUIRE_ROOT(needsRoot);
    VirtualMac mac("Mac17,9");
    mac.ctlOrThrow({"temp", "60"});
    // As `ventara run | head -n 2`: the reader goes away after two lines.
    harness::Process run(harness::binary("ventara"), {"run", "--interval", "0.5"},
                         {.env = mac.env()});
    ASSERT_TRUE(run.readLine());
    ASSERT_TRUE(run.readLine());
    run.closeOutput();
    // Had SIGPIPE ended the program, the harness would report 128 + 13 = 141 and the program could
    // not have handed the fans back. Status 1 shows that it met the write error itself.
    EXPECT_EQ(run.wait(10), 1);
    EXPECT_EQ(run.err(), "ventara: cannot write to standard output: Broken pipe\n");
    const auto status = ventara(mac, {"status"});
    EXPECT_EQ(status.out.find("manual"), std::string::npos) << status.out;
}

namespace {

// The virtual Mac's SMC, but a target write for fan 1 fails with an
// exception no command expects.
class FailingFanOneTarget final : public platform::SMCService {
  public:
    int32_t open(uint32_t* connection) override { return platform::systemSMC().open(connection); }
    // Only a write to F1Tg throws. Reads and writes to other keys still reach the system service,
    // so the fans can be handed back after the exception.
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        if (request[smcrecord::commandOffset] == smcrecord::writeKey &&
            smcrecord::load32(request, smcrecord::keyOffset) == smcrecord::fourCC("F1Tg"))
            throw std::runtime_error("unexpected fault");
        return platform::systemSMC().call(connection, request, reply);
    }
    int32_t close(uint32_t connection) override { return platform::systemSMC().close(connection); }
};

} // namespace

// An exception that no command expects, after fan 0 has been taken and
// before fan 1 has: the program's last guard hands the fans back.
TEST(FanCommands, AnUnexpectedFailureHandsBackTheFansRunAndSetHold) {
    REQUIRE_ROOT(needsRoot);
    const std::vector<std::string> commands[] = {{"run", "--interval", "0.5"}, {"set", "3000"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        // On this process's socket: the command runs in a child of this
        // process, which reaches the virtual Mac only after the child ends.
        VirtualMac mac("Mac17,9", harness::processSocket());
        mac.ctlOrThrow({"temp", "60"});
        FailingFanOneTarget smc;
        // Set before the death test, because the forked child inherits the pointer. It must be
        // cleared before `smc` goes out of scope.
        platform::useSMCService(&smc);
        // The child has to exit with status 1 by itself; a plain return from runProgram() would
        // fail the death test.
        EXPECT_EXIT(runProgram(args), testing::ExitedWithCode(1), "ventara: unexpected fault");
        platform::useSMCService(nullptr);
        // The virtual Mac outlives the child, so this process reads the state the child left
        // behind.
        FanController fc;
        const auto fans = fc.fans();
        ASSERT_EQ(fans.size(), 2u);
        EXPECT_FALSE(fans[0].manual);
        EXPECT_FALSE(fans[1].manual);
    }
}
