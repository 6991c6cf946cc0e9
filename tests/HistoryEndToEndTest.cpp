/*
 * Runs the built program as a child process and checks its exit status, both output streams and
 * the page it writes. One test gives the history command bad arguments and an empty log folder.
 * The other starts the daemon on a virtual Mac, steps it through changes with new settings and
 * control commands, and stops it. It then reads the log through DailyLog to work out which event
 * lines the command must print. Service and command see the same log because both get the same
 * isolateIn folder.
 */
#include "FanCore/Control/Settings.h"
#include "FanCore/History/Events.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "tests/Harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

// `ventara history` as the real binary, run as an ordinary user: its usage
// errors, an empty log, a closed output, and the events of a log that the
// real fan service wrote on a virtual Mac through a mode change, the safety
// latch and a sleep, with the page.

namespace {

constexpr const char* needsRoot = "a private /var/log and another user need root";
// Used as both user and group id of the command, and compared with the page's owner at the end.
constexpr uid_t nobody = 65534;
const std::string usage = "ventara: history [hours 1-168] [--html FILE]\n";

// A folder an ordinary user may write in: its home and the page's place.
struct UserHome {
    harness::TempDir dir;
    // The tests run as root, so the folder is root's; without this the command, running as another
    // user, could not create the page.
    UserHome() { chmod(dir.path().c_str(), 0777); }
};

harness::Result history(const std::vector<std::string>& args, const std::string& isolateIn,
                        const UserHome& home) {
    std::vector<std::string> words = {"history"};
    words.insert(words.end(), args.begin(), args.end());
    // No virtual Mac answers: the command must not need one.
    harness::Options options{
        .env = {{"VENTARA_VMAC", "/nonexistent/vmac.sock"}, {"HOME", home.dir.path()}},
        .timeout = 30,
        .isolateIn = isolateIn};
    // Only root can switch to another user. Both tests require root first, so in them the command
    // runs as nobody.
    if (harness::runsAsRoot()) options.user = std::pair{nobody, gid_t(nobody)};
    return harness::run(harness::binary("ventara"), words, options);
}

// Only the mode varies, so replacing one such file with another can show up as a mode change and
// nothing else.
std::string settingsText(Mode mode) {
    return Settings(mode, 0, false, "45:0,60:25,75:60,85:100").encoded();
}

// The lines under "Events:", up to the empty line.
std::vector<std::string> eventLines(const std::string& out) {
    std::istringstream in(out);
    std::vector<std::string> lines;
    // Text before the heading is skipped, and a missing heading gives an empty list, which the
    // caller's count check then reports.
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Events:") {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

TEST(HistoryEndToEnd, UsageErrorsAndAnEmptyLog) {
    REQUIRE_ROOT(needsRoot);
    UserHome home;
    harness::TempDir empty;
    // 0 and 169 fall outside the range, "2h" has text after its number, and "nan" would pass a
    // check that only asks whether the value is too small or too large, since every such
    // comparison with it is false.
    const std::vector<std::vector<std::string>> bad = {
        {"0"},      {"169"},    {"x"},  {"nan"},     {"-1"},
        {"1", "2"}, {"--html"}, {"2h"}, {"--hours"}, {"--html", "a", "--html", "b"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The log is empty here as well, so getting the usage text and status 2 shows that the
        // arguments are judged before the log.
        const auto result = history(args, empty.path(), home);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
    // Each pair holds the arguments and the hours as the message prints them: no argument means
    // one hour, shown as 1.0.
    const std::pair<std::vector<std::string>, const char*> none[] = {
        {{}, "1.0"}, {{"0.25"}, "0.25"}, {{"168", "--html", home.dir / "p.html"}, "168.0"}};
    for (const auto& [args, hours] : none) {
        const auto result = history(args, empty.path(), home);
        EXPECT_EQ(result.status, 1) << hours;
        EXPECT_EQ(result.out, "") << hours;
        EXPECT_EQ(result.err, "ventara: no log lines in the last " + std::string(hours) +
                                  " h at /var/log/ventara (v3 fan service installed?)\n");
    }
}

// About 20 seconds of service.
TEST(HistoryEndToEnd, TellsWhatTheRealServiceDidInOrder) {
    REQUIRE_ROOT(needsRoot);
    harness::VirtualMac mac("Mac17,9");
    mac.ctlOrThrow({"temp", "60"});
    harness::TempDir dir;
    const std::string settings = dir / "settings.json";
    std::ofstream(settings) << settingsText(Mode::balanced);
    const auto status = [&] { return Status::read(dir / "run/ventara.json"); };
    const auto waitFor = [&](const std::function<bool(const Status&)>& condition) {
        return harness::waitUntil(
            [&] {
                // One read per poll, so the test for a status and the condition see the same
                // snapshot. No status yet counts as not met, and polling goes on.
                const auto s = status();
                return s && condition(*s);
            },
            20);
    };
    {
        harness::Process service(harness::binary("ventara"), {"daemon", "--settings", settings},
                                 {.env = mac.env(), .isolateIn = dir.path()});
        // Waiting for a target lets the service take up the balanced settings first; replaced too
        // early, they might never be seen and no mode change logged.
        ASSERT_TRUE(waitFor([](const Status& s) { return s.target.has_value(); })) << service.err();

        // Replaced in one step, so the service never reads half a file.
        std::ofstream(settings + ".new") << settingsText(Mode::quiet);
        // The temporary stream is destroyed at the end of its statement, so the text is complete
        // on disk before the rename.
        std::filesystem::rename(settings + ".new", settings);
        ASSERT_TRUE(waitFor([](const Status& s) { return s.mode == Mode::quiet; }));
        // 96 sets the latch and 70 releases it. Each state is awaited before the next is caused,
        // or a brief one could pass unrecorded.
        mac.ctlOrThrow({"temp", "96"});
        ASSERT_TRUE(waitFor([](const Status& s) { return s.safety; }));
        mac.ctlOrThrow({"temp", "70"});
        ASSERT_TRUE(waitFor([](const Status& s) { return !s.safety; }));
        mac.ctlOrThrow({"sleep"});
        ASSERT_TRUE(waitFor([](const Status& s) { return s.error == "asleep"; }));
        ASSERT_TRUE(waitFor([](const Status& s) { return s.error == "asleep"; }));
        mac.ctlOrThrow({"wake"});
        ASSERT_TRUE(waitFor([](const Status& s) { return !s.error && s.target; }));
        // The next wait needs a status newer than this one, so the service gets through another
        // update after waking before it is stopped.
        const Instant awake = status()->time;
        ASSERT_TRUE(waitFor([&](const Status& s) { return s.time > awake; }));
        EXPECT_EQ(service.stop().status, 0);
    }

    // When each change first shows in the log.
    const auto records =
        DailyLog(dir / "log/ventara", 7).read(text::fromEpochSeconds(0), text::now());
    ASSERT_GE(records.size(), 6u);
    const auto first = [&](size_t from, const std::function<bool(const Status&)>& condition) {
        for (size_t i = from; i < records.size(); ++i) {
            if (condition(records[i])) return i;
        }
        return records.size();
    };
    const size_t quiet = first(0, [](const Status& s) { return s.mode == Mode::quiet; });
    const size_t latched = first(quiet, [](const Status& s) { return s.safety; });
    const size_t released = first(latched, [](const Status& s) { return !s.safety; });
    const size_t asleep = first(released, [](const Status& s) { return s.error == "asleep"; });
    const size_t woke = first(asleep, [](const Status& s) { return s.error != "asleep"; });
    // Each search starts where the previous one ended, and a failed one returns records.size(),
    // which makes all later ones return it too. This one check therefore covers all five indexes.
    ASSERT_LT(woke, records.size());
    // The expected text below has 70.0 written into it, so the record at the release must hold
    // that temperature.
    ASSERT_EQ(records[released].temp, 70);

    UserHome home;
    const std::string page = home.dir / "history.html";
    const auto result = history({"--html", page}, dir.path(), home);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no styles into a pipe";

    // Pairs the index of the record whose time the line must carry with the line's text. The
    // length of the sleep comes from the records, as it varies from run to run.
    const std::pair<size_t, std::string> expected[] = {
        {0, "service started, or the Mac woke (log starts)"},
        {quiet, "mode balanced → quiet"},
        {latched, "safety latch on: fans at full speed (chip 96.0 °C)"},
        {released, "safety latch off (chip 70.0 °C)"},
        {asleep, "sleep: fans handed back to macOS"},
        {woke, "wake after " +
                   History::duration(text::epochSeconds(records[woke].time) -
                                     text::epochSeconds(records[asleep].time)) +
                   " asleep"},
    };
    const auto lines = eventLines(result.out);
    // An exact count, so an extra event fails too; it also keeps the loop's index within expected.
    ASSERT_EQ(lines.size(), std::size(expected)) << result.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Instant t = records[expected[i].first].time;
        const std::string& text = expected[i].second;
        // The window shows dates only when it spans two local days.
        EXPECT_TRUE(lines[i] == text::localTime(t) + "  " + text ||
                    lines[i] == text::localDateTime(t) + "  " + text)
            << lines[i] << " is not " << text::localTime(t) << "  " << text;
    }
    EXPECT_NE(result.out.find("\nchip °C  "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nPrograms drawing the most power in the hottest ten minutes, "),
              std::string::npos)
        << result.out;
    // Searching back from size - 2 skips the final newline: in "a\nb\n" it starts at 2, finds the
    // newline at 1 and leaves "b\n".
    EXPECT_EQ(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1),
              "page written to " + page + "\n");

    std::ifstream read(page);
    const std::string html((std::istreambuf_iterator<char>(read)), {});
    // From position 0, rfind can match only at the very start, so this is a prefix test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<td>mode balanced → quiet</td>"), std::string::npos);
    EXPECT_NE(html.find("<svg xmlns"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(page.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);

    // No file can be created in /proc. Only the start of the message is compared, leaving the
    // system's reason open.
    const auto unwritable = history({"--html", "/proc/history.html"}, dir.path(), home);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err.rfind("ventara: cannot write the page to /proc/history.html: ", 0), 0u)
        << unwritable.err;

    // A reader that went away before the first line: the failed write ends
    // the program with its reason, not a signal, and nothing waits.
    const std::string script =
        "mkfifo \"$0/gone\"; { cat \"$0/gone\" >/dev/null; \"$1\" history; echo \"status $?\" "
        ">&2; } | { exec 0<&-; echo >\"$0/gone\"; }";
    // The shell takes the folder as $0 and the program as $1. The left side blocks in cat until
    // the right side, having closed its end of the pipe, writes to the fifo. So history starts
    // with no reader left, and its status goes to standard error because standard output is
    // broken.
    const auto closed =
        harness::run("/bin/sh", {"-c", script, dir.path(), harness::binary("ventara")},
                     {.timeout = 30, .isolateIn = dir.path()});
    EXPECT_FALSE(closed.timedOut);
    EXPECT_EQ(closed.err, "ventara: cannot write to standard output: Broken pipe\nstatus 1\n");
}
