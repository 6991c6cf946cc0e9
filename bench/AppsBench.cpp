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
#include "bench/LoadAverage.h"
#include "bench/WeekLog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace weeklog;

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
    if (!privateLog(work, "apps")) return 1;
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
