// `ventara apps` over the generated week of the daily log, against `wc -l`
// over the same files in the same run.
//
//   apps-bench <week> <work> <ventara>
//
// <week> holds the week of bench/daily-log (604,800 records of a Mac17,9).
// Its records are dated in March 2025 and `apps` reads the hours before now,
// so the week is copied to <work>/ventara with every time moved by the same
// whole number of seconds to end at now. This process then enters a private
// mount namespace with <work> over /var/log (so it needs root), times the
// real program for `apps 168` and `apps 24`, and prints the figures with
// their targets on the last line. Run with TZ=UTC0, as the week's files are
// UTC days.
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Number.h"
#include "bench/BenchTools.h"
#include "bench/LoadAverage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double week = 7 * 86400;

std::vector<std::string> dayFiles(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The value of the record's last "time" member, which the encoder writes
// last: where its number starts and ends in the line.
struct TimeField {
    size_t begin = 0, end = 0;
    double value = 0;
};
std::optional<TimeField> timeField(std::string_view line) {
    static constexpr std::string_view key = "\"time\":";
    const size_t at = line.rfind(key);
    if (at == std::string_view::npos) return std::nullopt;
    TimeField field;
    field.begin = at + key.size();
    const auto [end, error] =
        std::from_chars(line.data() + field.begin, line.data() + line.size(), field.value);
    if (error != std::errc()) return std::nullopt;
    field.end = static_cast<size_t>(end - line.data());
    return field;
}

// Copies the week into `to`, every record moved so the last one is at `end`;
// records go to the day files of their new times. Answers the number copied.
std::optional<size_t> redate(const std::vector<std::string>& files, const std::string& to,
                             double end) {
    fs::remove_all(to);
    fs::create_directories(to);
    const DailyLog log(to, 7);
    std::string next, last;
    for (std::ifstream in(files.back()); std::getline(in, next);)
        last.swap(next);
    const auto lastTime = timeField(last);
    if (!lastTime) return std::nullopt;
    const double shift = std::round(end - lastTime->value);

    size_t copied = 0;
    std::string path, block;
    std::ofstream out;
    const auto flush = [&] {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
    };
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const auto field = timeField(line);
            if (!field) return std::nullopt;
            const double moved = field->value + shift;
            if (const auto day = log.path(text::fromEpochSeconds(moved)); day != path) {
                flush();
                out = std::ofstream(day, std::ios::binary | std::ios::app);
                path = day;
            }
            char number[64];
            const auto [numberEnd, error] = std::to_chars(number, number + sizeof number, moved);
            block.append(line, 0, field->begin).append(number, numberEnd);
            block.append(line, field->end).push_back('\n');
            if (block.size() > (size_t{8} << 20)) flush();
            ++copied;
        }
    }
    flush();
    return copied;
}

// The day files that `apps <hours>` opens now.
std::vector<std::string> windowFiles(const std::string& dir, double hours) {
    const DailyLog log(dir, 7);
    const Instant now = text::now();
    std::vector<std::string> files;
    for (Instant day = now - std::chrono::duration<double>(hours * 3600);
         DailyLog::day(day) <= DailyLog::day(now); day += std::chrono::hours(24)) {
        if (fs::exists(log.path(day))) files.push_back(log.path(day));
    }
    return files;
}

struct Timing {
    double wall = 0, peakMB = 0;
    bool ok = true;
};

// The best wall time of three runs of `words` and the highest peak memory.
Timing timed(const std::vector<std::string>& words, const std::string& out = "") {
    Timing timing;
    timing.wall = bench::best(3, [&] {
        const auto run = bench::run(words, out);
        timing.ok = timing.ok && run.ok;
        timing.peakMB = std::max(timing.peakMB, run.peakMB);
    });
    return timing;
}

// The number of records the report's header counts: "(604800 s logged".
long loggedSeconds(const std::string& path) {
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    const size_t at = header.find(" h (");
    return at == std::string::npos ? -1 : std::atol(header.c_str() + at + 4);
}

int measure(const std::string& weekDir, const std::string& work, const std::string& ventara) {
    const auto files = dayFiles(weekDir);
    if (files.size() != 7) {
        std::fprintf(stderr, "apps: %s holds %zu day files, not 7\n", weekDir.c_str(),
                     files.size());
        return 1;
    }
    // The records end a little after now, so that the runs, which come a
    // few seconds later, find nearly the whole week inside their window.
    const double copyStart = bench::seconds();
    const auto copied = redate(files, work + "/ventara", text::epochSeconds(text::now()) + 20);
    if (!copied) {
        std::fprintf(stderr, "apps: a line of %s has no time\n", weekDir.c_str());
        return 1;
    }
    std::printf("data: %zu records copied and dated to end now in %.1f s\n", *copied,
                bench::seconds() - copyStart);

    // The log folder of the program is <work> from here on.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(work.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("apps: a private /var/log (needs root)");
        return 1;
    }
    const auto weekFiles = windowFiles("/var/log/ventara", 168);
    const auto dayOnly = windowFiles("/var/log/ventara", 24);
    std::vector<std::string> wcWeek = {"wc", "-l"}, wcDay = {"wc", "-l"};
    wcWeek.insert(wcWeek.end(), weekFiles.begin(), weekFiles.end());
    wcDay.insert(wcDay.end(), dayOnly.begin(), dayOnly.end());

    const std::string out = work + "/apps.out";
    bench::run(wcWeek); // the files into the page cache
    const auto wc = timed(wcWeek);
    const auto apps = timed({ventara, "apps", "168"}, out);
    const long logged = loggedSeconds(out);
    const auto wc24 = timed(wcDay);
    const auto apps24 = timed({ventara, "apps", "24"}, out);
    // The log's reader alone over the same window and fields, in this
    // process: what of the program's time is the reading.
    StatusFields fields = StatusFields::none();
    fields.temp = fields.pressure = fields.apps = true;
    size_t streamed = 0;
    const double stream = bench::best(3, [&] {
        const Instant now = text::now();
        streamed = 0;
        DailyLog("/var/log/ventara", 7)
            .stream(now - std::chrono::hours(168), now, fields, [&](const Status&) { ++streamed; });
    });
    if (!wc.ok || !apps.ok || !apps24.ok) {
        std::fprintf(stderr, "apps: a run failed (wc -l %d, apps 168 %d, apps 24 %d)\n", wc.ok,
                     apps.ok, apps24.ok);
        return 1;
    }
    std::printf("apps 168: %ld records in the window, %zu files; the log's stream alone %.2f s; "
                "apps 24: %zu files, wc -l %.2f s, peak %.0f MB; load average %.1f\n",
                logged, weekFiles.size(), stream, dayOnly.size(), wc24.wall, apps24.peakMB,
                loadAverage());
    std::printf("apps: apps 168 %.2f s, wc -l %.2f s, ratio %.1f (target <= 3); peak %.0f MB "
                "(target < 100); apps 24 %.2f s (target < 0.3)\n",
                apps.wall, wc.wall, apps.wall / wc.wall, apps.peakMB, apps24.wall);
    return logged > week - 600 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: apps-bench <week folder> <work folder> <ventara>\n");
        return 2;
    }
    return measure(argv[1], argv[2], argv[3]);
}
