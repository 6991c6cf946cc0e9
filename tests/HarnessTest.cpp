/*
 * Runs small shell scripts whose output and exit status are known in advance and compares them
 * with what the harness reports. The first tests cover programs run to their end and programs read
 * while they run. The tests of mounts and of a change of user need root and go through
 * REQUIRE_ROOT, and one test starts this same binary again as a child to see that macro both skip
 * and fail.
 */
#include "tests/Harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// The harness itself, on plain shell commands.

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows as a failed
// comparison, not as an exception.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Harness, RunsAProgramToItsEnd) {
    struct Case {
        std::string script;
        harness::Options options;
        int status;
        std::string out;
        std::string err;
    };
    // cat ends only because its input is closed after the last byte. The last script kills its own
    // shell with SIGTERM, signal 15, so its status is 128 + 15 = 143.
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
        {"cat", {.input = "a\nb"}, 0, "a\nb", ""},
        {"echo \"$X\"", {.env = {{"X", "set"}}}, 0, "set\n", ""},
        {"kill -TERM $$", {}, 128 + SIGTERM, "", ""},
    };
    for (const Case& c : cases) {
        const auto result = harness::run("sh", {"-c", c.script}, c.options);
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.out, c.out) << c.script;
        EXPECT_EQ(result.err, c.err) << c.script;
        EXPECT_FALSE(result.timedOut) << c.script;
    }
    const auto slow = harness::run("sleep", {"30"}, {.timeout = 0.2});
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.status, 128 + SIGKILL);
    // A program that cannot be executed gives an ordinary result, status 127 with the reason in
    // err, not an exception.
    const auto missing = harness::run("/nonexistent/program", {});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("cannot run /nonexistent/program"), std::string::npos);
}

TEST(Harness, ReadsLinesOfARunningProgram) {
    harness::Process echo("sh", {"-c", "echo ready; while read line; do echo \"seen $line\"; done"},
                          {.input = "a\nb\n"});
    EXPECT_EQ(echo.readLine(), "ready");
    // Passes over "seen a" on the way, which lines() still holds.
    EXPECT_EQ(echo.waitForLine("seen b"), "seen b");
    EXPECT_EQ(echo.lines(), (std::vector<std::string>{"ready", "seen a", "seen b"}));
    EXPECT_EQ(echo.readLine(), std::nullopt) << "the output ended";
    EXPECT_EQ(echo.wait(), 0);

    // The trap is set before "started" is printed, so a TERM sent once that line was read cannot
    // come too early. The shell runs a trap only after its current command ends, hence the short
    // sleeps.
    harness::Process looping("sh", {"-c", "trap 'echo stopping; exit 4' TERM; echo started; "
                                          "while :; do sleep 0.05; done"});
    EXPECT_EQ(looping.waitForLine("started"), "started");
    EXPECT_EQ(looping.readLine(0.1), std::nullopt) << "nothing more yet";
    EXPECT_TRUE(looping.running());
    const auto stopped = looping.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 4);
    // "started" was read before, so only the trap's own line is left.
    EXPECT_EQ(stopped.out, "stopping\n");
}

TEST(Harness, IsolatesTheFixedPaths) {
    REQUIRE_ROOT("mount namespaces need root");
    harness::TempDir dir;
    // The pid makes a clash with a file already in the real folders unlikely; one would fail the
    // last two checks.
    const std::string probe = "ventara-harness-probe-" + std::to_string(getpid());
    const auto result = harness::run(
        "sh", {"-c", "echo run > /var/run/" + probe + " && echo log > /var/log/" + probe},
        {.isolateIn = dir.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(contents(dir / ("run/" + probe)), "run\n");
    EXPECT_EQ(contents(dir / ("log/" + probe)), "log\n");
    EXPECT_NE(access(("/run/" + probe).c_str(), F_OK), 0) << "the real /run is untouched";
    EXPECT_NE(access(("/var/log/" + probe).c_str(), F_OK), 0);
}

// A test that needs root, run by a user other than root, is skipped; where
// VENTARA_REQUIRE_ROOT is set, as in CI, it fails. This test binary is run on
// one such test as user nobody (or as this user, when it is not root), from
// a copy that user may run.
TEST(Harness, TestsThatNeedRootFailWithoutItWhereRootIsRequired) {
    harness::TempDir dir;
    // User 65534 must be able to pass through the folder to reach the copy.
    chmod(dir.path().c_str(), 0755);
    const std::string copy = dir / "tests";
    std::filesystem::copy_file("/proc/self/exe", copy);
    chmod(copy.c_str(), 0755);
    std::vector<std::string> user;
    if (harness::runsAsRoot())
        user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // The order matters to env: -u first drops a value inherited from CI, then an assignment may
    // set it again, then comes the command, with setpriv in front when root. The filter names
    // another test, so the child does not start itself again.
    const auto runOne = [&](std::vector<std::string> environment) {
        std::vector<std::string> words = {"-u", "VENTARA_REQUIRE_ROOT"};
        words.insert(words.end(), environment.begin(), environment.end());
        words.insert(words.end(), user.begin(), user.end());
        words.insert(words.end(), {copy, "--gtest_filter=Harness.IsolatesTheFixedPaths"});
        return harness::run("env", words, {.timeout = 60});
    };

    // GoogleTest counts a skipped test as no failure, hence status 0; the output has to prove the
    // skip.
    const auto skipped = runOne({});
    EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
    EXPECT_NE(skipped.out.find("[  SKIPPED ] Harness.IsolatesTheFixedPaths"), std::string::npos)
        << skipped.out;

    const auto failed = runOne({"VENTARA_REQUIRE_ROOT=1"});
    EXPECT_NE(failed.status, 0) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("mount namespaces need root, and VENTARA_REQUIRE_ROOT is set"),
              std::string::npos)
        << failed.out;
    EXPECT_NE(failed.out.find("[  FAILED  ] Harness.IsolatesTheFixedPaths"), std::string::npos);
}

TEST(Harness, MountsMoreAndRunsAsAnotherUser) {
    REQUIRE_ROOT("mount namespaces need root");
    harness::TempDir dir;
    const std::string file = dir / "stat";
    { std::ofstream(file) << "held still\n"; }
    // id -G printing a single id shows that no other groups were kept.
    const auto result = harness::run("sh", {"-c", "id -u; id -g; id -G; cat /proc/stat"},
                                     {.isolateIn = dir.path(),
                                      .binds = {{file, "/proc/stat"}},
                                      .user = std::pair<uid_t, gid_t>{65534, 65534}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "65534\n65534\n65534\nheld still\n");
    EXPECT_NE(contents("/proc/stat"), "held still\n") << "only in the program's namespace";
}
