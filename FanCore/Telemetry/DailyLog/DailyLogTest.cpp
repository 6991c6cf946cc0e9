/*
 * Checks DailyLog against real files: naming, appending, pruning, reading back and seeking. The
 * fixture gives each test a temporary folder and sets TZ to Central European rules, since both
 * local() and the day file names depend on the process's zone. Tests lay down lines with append
 * or, for damaged and oversized content, with put, and compare what read, stream or streamRecent
 * hand back. Many records share one instant, and then the busy value serves as their serial
 * number.
 */
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Telemetry/DailyLog/TimeSeek.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Central European time with its daylight-saving rule: 30 March 2025 has
// 23 hours, 26 October 2025 has 25.
constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Turns wall-clock values into an instant by the zone in TZ, so it is called only once SetUp has
// set it. A tm_isdst of -1 leaves it to mktime whether summer time holds on that date. Years count
// from 1900 and months from 0: March 2025 goes in as 125 and 2.
Instant local(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return text::fromEpochSeconds(static_cast<double>(std::mktime(&parts)));
}

// Records made here differ only in time and busy value, so two of the same instant are still told
// apart when compared.
Status at(Instant time, double busy = 10) {
    return Status(time, 50, busy, Mode::balanced, 30, false, {Status::FanInfo(2400, 2317, 7826)});
}

// Reads in binary, so line feeds are compared as they stand. A file that cannot be opened gives an
// empty string, just as an empty file does.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file but creates no folder, so tests that start with it make `dir` first. The
// temporary stream closes at the end of the statement, and the content can be read back at once.
void put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Reduces records to their times, for tests where only which records came back, and in what order,
// matters.
std::vector<double> times(const std::vector<Status>& records) {
    std::vector<double> out;
    for (const auto& r : records)
        out.push_back(text::epochSeconds(r.time));
    return out;
}

// Only `root` exists when a test begins; `dir` lies three folders below it, so that append has
// missing parents to create. TZ holds for the whole process, which is why the earlier value is put
// back after each test.
class DailyLogFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string, since setenv may invalidate what getenv returned. An empty
        // optional records that TZ was not set at all, which is different from set to nothing.
        savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", berlin, 1);
        tzset();
        char pattern[] = "/tmp/ventara-log-XXXXXX";
        // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable
        // array.
        root = mkdtemp(pattern);
        dir = root + "/var/log/ventara";
    }
    void TearDown() override {
        fs::remove_all(root);
        if (savedZone) {
            setenv("TZ", savedZone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    std::optional<std::string> savedZone;
    std::string root, dir;
};

} // namespace

TEST_F(DailyLogFiles, DayAndPathUseTheLocalCalendarDay) {
    const DailyLog log(dir, 7);
    // Midnight belongs to the new day, and the second before it to the old one.
    EXPECT_EQ(DailyLog::day(local(2025, 3, 3, 0, 0, 0)), "2025-03-03");
    EXPECT_EQ(DailyLog::day(local(2025, 3, 2, 23, 59, 59)), "2025-03-02");
    // 23:30 UTC on 2 March is already 3 March in Berlin.
    EXPECT_EQ(DailyLog::day(text::fromEpochSeconds(1740958200)), "2025-03-03");
    EXPECT_EQ(log.path(local(2025, 3, 3, 12)), dir + "/2025-03-03.jsonl");
    EXPECT_EQ(DailyLog::defaultDir, "/var/log/ventara");
}

TEST_F(DailyLogFiles, AppendCreatesFolderAndFilesWithFixedModes) {
    const DailyLog log(dir, 7);
    // This mask would turn 0755 into 0700 and 0644 into 0600, so the modes checked below hold only
    // if append sets them explicitly. It applies to the whole process and is put back before the
    // checks.
    const mode_t old = umask(077);
    log.append("{\"a\":1}", local(2025, 3, 2, 23, 59, 59));
    // Empty data still writes its line feed, which gives the second of the two at the end of the
    // first file.
    log.append("", local(2025, 3, 2, 23, 59, 59));
    log.append("{\"b\":2}", local(2025, 3, 3, 0, 0, 0));
    umask(old);
    EXPECT_EQ(contentOf(dir + "/2025-03-02.jsonl"), "{\"a\":1}\n\n");
    EXPECT_EQ(contentOf(dir + "/2025-03-03.jsonl"), "{\"b\":2}\n");
    struct stat info {};
    for (const std::string& path : {root + "/var", root + "/var/log", dir}) {
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << path;
    }
    ASSERT_EQ(stat((dir + "/2025-03-03.jsonl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(DailyLogFiles, OnlyCreatingADayFilePrunes) {
    const DailyLog log(dir, 7);
    // Creates the day file, and so prunes, before there is anything old to remove.
    log.append("x", local(2025, 3, 10, 0, 0, 1));
    // With 7 days kept, the cutoff on 10 March is 3 March, so this file is due for removal. It
    // outlives the next append because that one finds its day file in place.
    put(dir + "/2025-03-01.jsonl", "old\n");
    log.append("y", local(2025, 3, 10, 12));
    EXPECT_TRUE(fs::exists(dir + "/2025-03-01.jsonl"));
    // With the day file gone, the next append has to create it again, and that prunes.
    fs::remove(dir + "/2025-03-10.jsonl");
    log.append("z", local(2025, 3, 10, 13));
    EXPECT_FALSE(fs::exists(dir + "/2025-03-01.jsonl"));
}

TEST_F(DailyLogFiles, PruneRemovesOnlyDayNamesBeforeTheCutoff) {
    fs::create_directories(dir);
    // The cutoff is 10 March less 7 days, so 3 March itself stays and 2 March goes.
    // "backup-202.jsonl" has the 16 characters and the ending of a day file and is kept only
    // because "b" sorts after "2". The names ending in ".json" and with one-digit month and day
    // fail on their length.
    const std::vector<std::string> names = {
        "2025-03-02.jsonl", "2025-02-27.jsonl", "1999-12-31.jsonl",
        "2025-03-03.jsonl", "2025-03-09.jsonl", "notes.txt",
        "backup-202.jsonl", "2025-3-3.jsonl",   "2025-03-01.json",
    };
    for (const auto& name : names)
        put(dir + "/" + name, "");
    const DailyLog log(dir, 7);
    EXPECT_EQ(
        log.prune(local(2025, 3, 10, 12)),
        (std::vector<std::string>{"1999-12-31.jsonl", "2025-02-27.jsonl", "2025-03-02.jsonl"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename());
    // A folder is listed in no particular order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"2025-03-01.json", "2025-03-03.jsonl", "2025-03-09.jsonl",
                                        "2025-3-3.jsonl", "backup-202.jsonl", "notes.txt"}));
    // A folder that does not exist is no error: nothing is removed.
    EXPECT_TRUE(DailyLog(root + "/none", 7).prune(local(2025, 3, 10, 12)).empty());
}

TEST_F(DailyLogFiles, AppendThatCannotOpenCreatesNothing) {
    // A regular file stands where a parent folder is needed, so neither the folder nor the day
    // file can be made. Append has to return quietly, and read has to treat the folder it cannot
    // list as empty.
    put(root + "/plain", "");
    const DailyLog log(root + "/plain/log", 7);
    log.append("x", local(2025, 3, 10, 12));
    EXPECT_EQ(contentOf(root + "/plain"), "");
    EXPECT_TRUE(log.read(local(2025, 3, 10, 0), local(2025, 3, 11, 0)).empty());
}

// A full disk or a file size limit cuts a write short. The part written is
// taken back, so that the record written once there is room again is not
// glued onto it.
TEST_F(DailyLogFiles, AWriteCutShortLeavesNoPartOfItsLine) {
    const DailyLog log(dir, 7);
    const Instant t = local(2025, 3, 10, 12);
    const std::string first = at(t, 1).encoded(), second = at(t, 2).encoded(),
                      third = at(t, 3).encoded();
    log.append(first, t);
    // In a child, as the limit and the ignored signal hold for a process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends a process that writes past its size limit. Ignored, it
        // leaves the write to fail with an error, which append can then handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit room{};
        getrlimit(RLIMIT_FSIZE, &room);
        rlimit full = room;
        // Leaves room for the first line with its line feed and for half of the second record, so
        // the second write begins but cannot finish. Only the soft limit is lowered, which allows
        // it to be raised again afterwards.
        full.rlim_cur = first.size() + 1 + second.size() / 2;
        if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(2);
        log.append(second, t);
        if (setrlimit(RLIMIT_FSIZE, &room) != 0) _exit(2);
        log.append(third, t);
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // output buffers. Code 2 above tells a limit that could not be set from a wrong file
        // content.
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The second record leaves no trace, and no blank line either: the file was cut back to the
    // end of the first line.
    EXPECT_EQ(contentOf(log.path(t)), first + "\n" + third + "\n");
    EXPECT_EQ(log.read(t, t), (std::vector<Status>{at(t, 1), at(t, 3)}));
}

// A last line cut off by a crash ends where the next record begins.
TEST_F(DailyLogFiles, AppendAfterATornLastLineStartsALineOfItsOwn) {
    fs::create_directories(dir);
    const DailyLog log(dir, 7);
    const Instant t = local(2025, 3, 10, 12);
    // Thirty characters of a record with no line feed after them, as a crash in the middle of a
    // write would leave.
    const std::string first = at(t, 1).encoded(), torn = at(t, 2).encoded().substr(0, 30);
    put(log.path(t), first + "\n" + torn);
    log.append(at(t, 3).encoded(), t);
    // Append finds that the last byte is not a line feed and writes one first. The torn piece
    // stays as a damaged line, which read then skips.
    EXPECT_EQ(contentOf(log.path(t)), first + "\n" + torn + "\n" + at(t, 3).encoded() + "\n");
    EXPECT_EQ(log.read(t, t), (std::vector<Status>{at(t, 1), at(t, 3)}));
}

TEST_F(DailyLogFiles, ReadReturnsTheWindowInclusiveAcrossDays) {
    const DailyLog log(dir, 7);
    // The window crosses midnight, so two day files are read. The first and last records written
    // lie one second outside it, and two others exactly on its bounds, which count as inside.
    const Instant start = local(2025, 3, 9, 22), end = local(2025, 3, 10, 2);
    const std::vector<Instant> written = {
        local(2025, 3, 9, 21, 59, 59), start, local(2025, 3, 9, 23, 59, 59),
        local(2025, 3, 10, 0),         end,   local(2025, 3, 10, 2, 0, 1),
    };
    for (const Instant t : written)
        log.append(at(t).encoded(), t);
    put(dir + "/2025-03-08.jsonl", at(local(2025, 3, 9, 23)).encoded() + "\n"); // not opened
    const auto records = log.read(start, end);
    EXPECT_EQ(times(records), times({at(start), at(local(2025, 3, 9, 23, 59, 59)),
                                     at(local(2025, 3, 10, 0)), at(end)}));
    EXPECT_EQ(records.front(), at(start));
    // A window that ends on an earlier day than it starts gives nothing, rather than an error.
    EXPECT_TRUE(log.read(end, start).empty());
}

TEST_F(DailyLogFiles, DamagedAndBlankLinesAreSkipped) {
    fs::create_directories(dir);
    const Instant t = local(2025, 3, 10, 12);
    const std::string good1 = at(t, 1).encoded(), good2 = at(t, 2).encoded();
    // Both whole records carry the same instant, so a window of that one instant takes them both.
    // Around them stand blank lines, text that is not JSON, a cut record with a line feed and, at
    // the very end, one without.
    put(dir + "/2025-03-10.jsonl", "\n" + good1 + "\nnot json\n\n" + good1.substr(0, 40) + "\n" +
                                       good2 + "\n" + good2.substr(0, 30));
    EXPECT_EQ(DailyLog(dir, 7).read(t, t), (std::vector<Status>{at(t, 1), at(t, 2)}));
}

TEST_F(DailyLogFiles, ReadCoversDaysOfTwentyThreeAndTwentyFiveHours) {
    // The October appends create new day files and so prune. With 7 days kept, that would remove
    // the March files before they are read.
    const DailyLog log(dir, 400);
    const std::vector<Instant> written = {
        local(2025, 3, 29, 23, 30), local(2025, 3, 30, 12),  local(2025, 3, 31, 0, 30),
        local(2025, 10, 25, 0, 30), local(2025, 10, 26, 12), local(2025, 10, 26, 23, 30),
        local(2025, 10, 27, 12),
    };
    for (const Instant t : written)
        log.append(at(t).encoded(), t);
    // From 23:30 on 29 March to 00:30 on 31 March is exactly 24 hours, as the day between has only
    // 23. A reader stepping by 24 hours would miss the file of 30 March.
    EXPECT_EQ(times(log.read(written[0], written[2])),
              times({at(written[0]), at(written[1]), at(written[2])}));
    // Here 24 hours after 00:30 on 26 October is 23:30 on the same day, so a reader stepping by 24
    // hours would meet that file twice.
    EXPECT_EQ(times(log.read(written[3], written[6])),
              times({at(written[3]), at(written[4]), at(written[5]), at(written[6])}));
}

TEST_F(DailyLogFiles, LongLinesAndBlockBoundaries) {
    fs::create_directories(dir);
    const Instant t = local(2025, 3, 10, 12);
    Status wide = at(t, 3);
    // 1.5 MiB: longer than one read block, yet below the 4 MiB at which a line is skipped.
    wide.note = std::string(size_t{3} << 19, 'n');
    const std::string wideLine = wide.encoded();
    ASSERT_GT(wideLine.size(), size_t{1} << 20); // more than one read block
    // A valid record, too long to take: its note is spliced in as text.
    Status overlong = at(t, 8);
    overlong.note = "@";
    std::string overlongLine = overlong.encoded();
    // The filler alone is as long as the longest line allowed, so with the rest of the record
    // around it the line is over the limit.
    overlongLine.replace(overlongLine.find('@'), 1, DailyLog::maxLineLength, 'x');
    std::vector<Status> expected;
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        expected.push_back(at(t, i));
        content += expected.back().encoded() + "\n";
        if (i == 1500) {
            expected.push_back(wide);
            content += wideLine + "\n";
        }
    }
    // Beyond the longest line a reader takes: skipped, its neighbours kept.
    content += overlongLine + "\n";
    expected.push_back(at(t, 9));
    // The last record has no line feed after it and must still be read, as it is complete.
    content += expected.back().encoded();
    put(dir + "/2025-03-10.jsonl", content);
    EXPECT_EQ(DailyLog(dir, 7).read(t, t), expected);
}

// Where there are two processors, two threads read and decode the blocks:
// every record still comes once and in file order, and a caller that stops
// the stream by throwing stops both.
TEST_F(DailyLogFiles, StreamHandsOverEveryRecordOnceInFileOrder) {
    fs::create_directories(dir);
    const Instant t = local(2025, 3, 10, 12);
    constexpr int count = 60000; // some ten blocks, more than are read ahead
    std::string content;
    for (int i = 0; i < count; ++i)
        content += at(t, i).encoded() + "\n";
    put(dir + "/2025-03-10.jsonl", content);
    const DailyLog log(dir, 7);
    // How the blocks fall to the two threads can differ from run to run, so the same file is
    // streamed several times.
    for (int round = 0; round < 3; ++round) {
        std::vector<double> busy;
        // The busy value is not one of the optional fields, so it is decoded even when none are
        // asked for. As it equals the line's index, a lost, repeated or misplaced record shows up
        // below.
        log.stream(t, t, StatusFields::none(), [&](const Status& s) { busy.push_back(s.busy); });
        ASSERT_EQ(busy.size(), size_t{count});
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(busy[i], i) << "record " << i << ", round " << round;
    }
    int seen = 0;
    const auto stopEarly = [&](const Status&) {
        // Throws on the 20,000th record, while later blocks may already be read or being decoded.
        if (++seen == count / 3) throw std::runtime_error("enough");
    };
    EXPECT_THROW(log.stream(t, t, StatusFields::none(), stopEarly), std::runtime_error);
    // The count has not moved past the throwing call, so no record was handed over after it.
    EXPECT_EQ(seen, count / 3);
}

TEST_F(DailyLogFiles, StreamDecodesOnlyTheFieldsAskedFor) {
    const DailyLog log(dir, 7);
    const Instant t = local(2025, 3, 10, 12);
    Status full = at(t);
    full.pressure = 1;
    full.temps = std::map<std::string, double>{{"Tp01", 50}};
    full.apps = std::vector<AppHeat>{{"a", 1, 2}};
    full.model = "Mac17,9";
    log.append(full.encoded(), t);
    StatusFields fields = StatusFields::none();
    fields.temp = fields.pressure = fields.apps = true;
    std::vector<Status> seen;
    log.stream(t, t, fields, [&](const Status& s) { seen.push_back(s); });
    // Target, temps and model are in the line but were not asked for, so they come back empty.
    // Everything else, including the busy value, mode and fans, has to match the record written.
    Status expected = full;
    expected.target.reset();
    expected.temps.reset();
    expected.model.reset();
    EXPECT_EQ(seen, std::vector<Status>{expected});
}

// The seek lands exactly on the first line of the window, past long and
// damaged lines, and a reader that starts there meets the same records as
// one that reads the whole day.
TEST_F(DailyLogFiles, StreamRecentStartsWhereTheWindowStarts) {
    fs::create_directories(dir);
    const Instant first = local(2025, 3, 10, 12);
    const auto second = [&](int i) { return first + std::chrono::seconds(i); };
    std::string content;
    std::vector<size_t> offsets; // of the line of each second
    for (int i = 0; i < 3000; ++i) {
        // Taken before the line is added, so offsets[i] is where the line of second i begins.
        offsets.push_back(content.size());
        Status record = at(second(i), i);
        if (i == 1200) record.note = std::string(size_t{100} << 10, 'n'); // longer than a probe's read
        content += record.encoded() + "\n";
        // Two damaged lines follow second 2100, so offsets[2101] lies behind them and not directly
        // after the line of 2100.
        if (i == 2100) content += "not json\n" + record.encoded().substr(0, 50) + "\n";
    }
    const std::string path = dir + "/2025-03-10.jsonl";
    put(path, content);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Covers both ends of the file, the long line with its neighbours, and the lines around the
    // damage. Second 2101 is left out, as its answer is not exact and is checked as a range below.
    for (const int i : {0, 1, 1199, 1200, 1201, 1500, 2100, 2102, 2999}) {
        EXPECT_EQ(dailylog::lineBefore(fd, content.size(), second(i), 0), offsets[i])
            << "second " << i;
    }
    // Behind damaged lines it stays on the last line it could read.
    const size_t behindDamage = dailylog::lineBefore(fd, content.size(), second(2101), 0);
    EXPECT_GE(behindDamage, offsets[2100]);
    EXPECT_LE(behindDamage, offsets[2101]);
    // A time before the first record leads to the start of the file, and one after the last to its
    // size, where no line is left to read.
    EXPECT_EQ(dailylog::lineBefore(fd, content.size(), second(-5), 0), 0u);
    EXPECT_EQ(dailylog::lineBefore(fd, content.size(), second(5000), 0), content.size());
    ::close(fd);

    // The next day's file is read whole, from its first line.
    const DailyLog log(dir, 7);
    const Instant nextDay = local(2025, 3, 11, 0, 30);
    // Creating this file prunes too, but with a cutoff of 4 March the file of 10 March stays.
    log.append(at(nextDay).encoded(), nextDay);
    // The window's end cuts the file of its day the same way.
    const std::pair<Instant, Instant> windows[] = {
        {second(-5), nextDay},      {second(1200), nextDay},     {second(2101), nextDay},
        {second(2999), nextDay},    {nextDay, nextDay},          {second(-5), second(0)},
        {second(1000), second(1201)}, {second(2100), second(2101)}, {second(5), second(2999)},
    };
    // stream reads the day files whole and so gives the answer streamRecent has to match. The
    // windows start or end before the first record, on the long line, around the damaged lines and
    // in the next day's file.
    for (const auto& [start, end] : windows) {
        std::vector<double> whole, recent;
        log.stream(start, end, StatusFields::none(),
                   [&](const Status& s) { whole.push_back(text::epochSeconds(s.time)); });
        log.streamRecent(start, end, StatusFields::none(),
                         [&](const Status& s) { recent.push_back(text::epochSeconds(s.time)); });
        EXPECT_EQ(recent, whole);
        // Without this, two empty results would count as a match.
        EXPECT_FALSE(whole.empty());
    }
}
