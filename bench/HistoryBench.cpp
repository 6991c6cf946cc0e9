// `ventara history` over the generated week of the daily log, against
// `ventara apps 168` over the same week in the same run.
//
//   history-bench <week> <work> <ventara>
//
// <week> holds the week of bench/daily-log (604,800 records of a Mac17,9).
// The week is copied to <work>/ventara with every time moved by the same
// whole number of seconds to end at now, into day files of a local zone
// chosen so that now is a little before local midnight: today's file is
// then a full day, which `history 1` opens. This process then enters a
// private mount namespace with <work> over /var/log (so it needs root),
// times the real program for `apps 168`, `history 168` and `history 1`, and
// prints the figures with their targets on the last line. `history 1` is
// also timed over a file that holds only the hour, the part of the day that
// a reader starting at the window's start reads.
#include "FanCore/Telemetry/DailyLog.h"
#include "bench/LoadAverage.h"
#include "bench/WeekLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace weeklog;

// Local midnight this many seconds after the week's last record.
constexpr long beforeMidnight = 60;

// A zone east of UTC in which now is `beforeMidnight` seconds (and the
// copy's lead) before midnight, set for this process and its children.
void zoneEndingTheDayNow(double lead) {
    const long now = long(text::epochSeconds(text::now()) + lead);
    const long east = ((86400 - beforeMidnight - now % 86400) % 86400 + 86400) % 86400;
    // POSIX writes an eastern offset with a minus sign.
    const std::string zone = "BENCH-" + std::to_string(east / 3600) + ":" +
                             std::to_string(east % 3600 / 60) + ":" + std::to_string(east % 60);
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

// The records the header counts: "… h: 604800 s logged".
long loggedSeconds(const std::string& path) {
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    const size_t at = header.find(" h: ");
    return at == std::string::npos ? -1 : std::atol(header.c_str() + at + 4);
}

size_t lines(const std::string& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

int measure(const std::string& weekDir, const std::string& work, const std::string& ventara) {
    const auto files = dayFiles(weekDir);
    if (files.size() != 7) {
        std::fprintf(stderr, "history: %s holds %zu day files, not 7\n", weekDir.c_str(),
                     files.size());
        return 1;
    }
    // The records end a little after now, so that the runs, which come a
    // few seconds later, find nearly the whole week inside their window.
    constexpr double lead = 20;
    zoneEndingTheDayNow(lead);
    const double copyStart = bench::seconds();
    const auto copied = redate(files, work + "/ventara", text::epochSeconds(text::now()) + lead);
    if (!copied) {
        std::fprintf(stderr, "history: a line of %s has no time\n", weekDir.c_str());
        return 1;
    }
    const std::string today = DailyLog(work + "/ventara", 7).path(text::now());
    std::printf("data: %zu records copied and dated to end now in %.1f s; today's file %zu "
                "lines\n",
                *copied, bench::seconds() - copyStart, lines(today));

    if (!privateLog(work, "history")) return 1;
    const auto weekFiles = windowFiles("/var/log/ventara", 168);
    std::vector<std::string> cat = {"cat"};
    cat.insert(cat.end(), weekFiles.begin(), weekFiles.end());
    bench::run(cat); // the files into the page cache

    const std::string out = work + "/history.out";
    const auto apps = timed({ventara, "apps", "168"});
    const auto week168 = timed({ventara, "history", "168"}, out);
    const long logged = loggedSeconds(out);
    Timing hour;
    hour.wall = bench::best(5, [&] {
        const auto run = bench::run({ventara, "history", "1"}, out);
        hour.ok = hour.ok && run.ok;
        hour.peakMB = std::max(hour.peakMB, run.peakMB);
    });
    const long loggedHour = loggedSeconds(out);

    // The same hour from a day file that holds only its last 3,700 lines:
    // about what reading from the window's start, not the file's, leaves.
    const std::string recent = work + "/recent";
    std::filesystem::remove_all(recent);
    std::filesystem::create_directories(recent + "/ventara");
    {
        std::vector<std::string> tail;
        std::ifstream in("/var/log/ventara/" + std::filesystem::path(today).filename().string());
        for (std::string line; std::getline(in, line);)
            tail.push_back(std::move(line));
        std::ofstream cut(recent + "/ventara/" + std::filesystem::path(today).filename().string());
        for (size_t i = tail.size() > 3700 ? tail.size() - 3700 : 0; i < tail.size(); ++i)
            cut << tail[i] << '\n';
    }
    if (mount(recent.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("history: the hour's file over /var/log");
        return 1;
    }
    Timing hourAlone;
    hourAlone.wall = bench::best(5, [&] {
        hourAlone.ok = bench::run({ventara, "history", "1"}, out).ok && hourAlone.ok;
    });
    if (!apps.ok || !week168.ok || !hour.ok || !hourAlone.ok) {
        std::fprintf(stderr, "history: a run failed (apps 168 %d, history 168 %d, history 1 %d)\n",
                     apps.ok, week168.ok, hour.ok);
        return 1;
    }
    std::printf("history 168: %ld records in the window, %zu files, peak %.0f MB; history 1: %ld "
                "records, peak %.0f MB, today's full file read from the hour's start; "
                "history 1 over a file of the hour alone (its floor) %.0f ms; load average "
                "%.1f\n",
                logged, weekFiles.size(), week168.peakMB, loggedHour, hour.peakMB,
                hourAlone.wall * 1000, loadAverage());
    std::printf("history: history 168 %.2f s, apps 168 %.2f s, ratio %.2f (target <= 1.5); "
                "history 1 %.0f ms (target < 50)\n",
                week168.wall, apps.wall, week168.wall / apps.wall, hour.wall * 1000);
    return logged > week - 600 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: history-bench <week folder> <work folder> <ventara>\n");
        return 2;
    }
    return measure(argv[1], argv[2], argv[3]);
}
