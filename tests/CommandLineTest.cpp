/*
 * Runs the built program as a child process and checks its exit status and what it prints. Every
 * call goes through one helper, which names a socket that nobody serves unless the test passes the
 * environment of a virtual Mac. The first tests therefore prove that help and curve queries need
 * no SMC; the last one fails without an SMC first, then starts a virtual Mac to reach the checks
 * behind it. Status 1 stands for a missing SMC and 2 for a faulty invocation.
 */
#include "tests/Harness.h"

#include <gtest/gtest.h>

// The entry of `ventara`: what it answers before any hardware is touched, and
// the order in which a faulty invocation meets the hardware frame.

namespace {

// Compared whole, so a change to the program's help, even in its spacing, has to be made here too.
// Adjacent literals join without a break: only \n starts a new line of output.
const char* const usage =
    "Ventara (ventara): Mac fan control from a temperature curve\n"
    "\n"
    "  ventara status                         fans, RPM, mode, CPU temp\n"
    "  ventara watch [--interval s]           status every few seconds\n"
    "  ventara profile                        this Mac's fan keys as JSON (saved per model in "
    "hardware/)\n"
    "  ventara keys [prefix]                  raw SMC keys with type and value (debug)\n"
    "  ventara set <rpm>|max|auto             fixed speed for all fans (sudo)\n"
    "  ventara run [--curve T:P,...] [--interval s]\n"
    "                                          follow the curve until Ctrl-C, then auto (sudo)\n"
    "                                          default curve: 45:0,60:25,75:60,85:100\n"
    "  ventara test [--quick] [options]       heat test: workloads x fan settings, report + CSV "
    "(no sudo; --help)\n"
    "  ventara report [dir]                   rebuild the latest (or given) heat-test report\n"
    "  ventara apps [hours]                   apps ranked by heat from the per-second log (default "
    "24 h)\n"
    "  ventara whatif [--hours h] SETTING...  a fan setting tried on your own logged load (--html "
    "FILE)\n"
    "  ventara daemon --settings <path>       root service: follow the settings file (installed by "
    "scripts/install-daemon.sh)\n"
    "  ventara curve <mode> <°C>               expected fan % for a mode at a temperature\n"
    "  ventara migrate                         carry tolvane settings and tests into Ventara (run "
    "as yourself; the installer does it)\n";

const char* const testHelp =
    "ventara test [--quick] [--workloads cpu,half,mem] [--modes "
    "quiet,balanced,performance,max,auto]\n"
    "              [--floors 0,30] [--repeats 1-5] [--seconds 20-600] [--room °C] [--seed n]\n"
    "  Runs each workload under each fan setting, waits for idle before and measures cool-down "
    "after.\n"
    "  --quick = cpu, balanced and max, 1 repeat, 30 s, 120 s waits (a first look in ~10 min).\n"
    "  Needs the fan service running (scripts/install-daemon.sh); no sudo.\n";

// The environment is taken by value so that it can be completed here. emplace leaves an existing
// VENTARA_VMAC alone, so a caller's own socket wins over the dead one.
harness::Result ventara(const std::vector<std::string>& args, harness::Env env = {}) {
    // No virtual Mac answers here unless a test starts one.
    env.emplace("VENTARA_VMAC", "/nonexistent/vmac.sock");
    return harness::run(harness::binary("ventara"), args, {.env = env, .timeout = 20});
}

} // namespace

TEST(CommandLine, UsageAndHeatTestHelp) {
    const auto none = ventara({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, usage);
    EXPECT_EQ(none.err, "");
    // --help counts after other options too, and wins over starting a test.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"test", "--help"},
                                                 {"test", "--seconds", "30", "--help"},
                                                 {"test", "--quick", "--help"}}) {
        const auto help = ventara(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, testHelp);
    }
}

TEST(CommandLine, CurveQuery) {
    // Balanced at 70 lies between 60:25 and 75:60: 25 + 35 * 10 / 15 = 48.3, printed as 48. At
    // 52.5 the exact value is 12.5, printed as 12, not 13. Beyond the last point the curve stays
    // at 100, as 1e3 shows, and words after the temperature are ignored.
    const std::pair<std::vector<std::string>, const char*> answers[] = {
        {{"curve", "balanced", "70"}, "48\n"},
        {{"curve", "balanced", "52.5"}, "12\n"},
        {{"curve", "quiet", "70"}, "32\n"},
        {{"curve", "performance", "60"}, "58\n"},
        {{"curve", "max", "-5"}, "100\n"},
        {{"curve", "custom", "70"}, "48\n"},
        {{"curve", "auto", "80"}, "auto\n"},
        {{"curve", "balanced", "1e3"}, "100\n"},
        {{"curve", "balanced", "70", "extra"}, "48\n"},
    };
    for (const auto& [args, out] : answers) {
        const auto result = ventara(args);
        EXPECT_EQ(result.status, 0) << args[1] << " " << args[2];
        EXPECT_EQ(result.out, out) << args[1] << " " << args[2];
    }
    // Mode names are case-sensitive, and the temperature must be a bare number, with no blank
    // before it and no unit after it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"curve", "Balanced", "70"},
          {"curve", "balanced"},
          {"curve", "balanced", "hot"},
          {"curve"},
          {"curve", "balanced", " 70"},
          {"curve", "balanced", "70C"}}) {
        const auto result = ventara(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ventara: curve <mode> <°C>\n");
    }
}

TEST(CommandLine, HardwareFrameComesBeforeTheCommand) {
    // Without an SMC every command past the frame, unknown ones included,
    // ends with the SMC's error; the interval is checked only after it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status"},
                                                 {"help"},
                                                 {"help", "--interval", "0.1"},
                                                 {"set", "auto"}}) {
        // The case with --interval 0.1 is the telling one: the same words end with status 2 once
        // an SMC answers, so status 1 here means that the SMC was opened first.
        const auto result = ventara(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.err, "ventara: cannot open AppleSMC (code -1)\n") << args[0];
    }

    harness::VirtualMac mac("Mac17,9");
    // help is no command of its own: it gets the usage text like a bare call, but with status 2
    // instead of 0.
    const auto unknown = ventara({"help"}, mac.env());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, usage);
    // The interval is judged before the command, so even the unknown help gets this error instead
    // of the usage text. 0.4 lies just under the limit, 1s is not wholly a number, and nan needs
    // care: it compares false with everything, so a plain test for less than 0.5 would let it
    // through.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help", "--interval", "0.1"},
          {"status", "--interval", "0.1"},
          {"watch", "--interval", "0.4"},
          {"keys", "--interval", "nan"},
          {"profile", "--interval", "1s"}}) {
        const auto result = ventara(args, mac.env());
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_EQ(result.err, "ventara: --interval must be a number ≥ 0.5\n") << args[0];
    }
    // `--interval` as the last word finds nothing after it: the default 2 s.
    EXPECT_EQ(ventara({"status", "--interval"}, mac.env()).status, 0);
    // The first occurrence counts, later ones are never looked at.
    EXPECT_EQ(ventara({"status", "--interval", "1", "--interval", "0.1"}, mac.env()).status, 0);
}
