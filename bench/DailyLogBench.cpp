// Reading a week of the daily log: the stream of the five fields the apps
// report needs, against `wc -l` over the same files, and a full decode. The
// stream is measured as it runs (its wall time, and its processor time on
// all its threads) and held to one processor, with `wc -l` likewise.
//
//   daily-log-bench generate <dir>   writes the week once (a Mac17,9: 65 chip
//                                    sensors, two fans, five apps per second)
//   daily-log-bench measure <dir>    prints the figures and the summary line
#include "FanCore/Platform/Threads.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Number.h"
#include "bench/BenchTools.h"
#include "bench/LoadAverage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sched.h>
#include <simdjson.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int days = 7;
constexpr int secondsPerDay = 86400;
// 2025-03-03 00:00:00 UTC; the script runs with TZ=UTC0, so each day is one file.
constexpr double weekStart = 1740960000;
// Changes whenever the generated data would change, so old data is replaced.
constexpr const char* dataVersion = "mac17,9 week v1\n";

// The 65 chip sensors of the model: performance and efficiency cores, GPU.
std::vector<std::string> sensorKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back(text::format("Tp%02X", i));
    for (int i = 0; i < 17; ++i)
        keys.push_back(text::format("Te%02X", i));
    for (int i = 0; i < 8; ++i)
        keys.push_back(text::format("Tg%02X", i));
    return keys;
}

int generate(const std::string& dir) {
    // The marker is written last, so an interrupted run generates again.
    const std::string marker = dir + "/.complete";
    if (std::FILE* in = std::fopen(marker.c_str(), "r")) {
        char version[64] = {};
        const size_t n = std::fread(version, 1, sizeof version - 1, in);
        std::fclose(in);
        if (std::string(version, n) == dataVersion) return 0;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);

    const auto keys = sensorKeys();
    const char* appNames[] = {"WindowServer", "Xcode", "clang", "Safari", "kernel_task"};
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0, 1);
    double heat = 55, busy = 20;
    std::vector<double> offsets(keys.size());
    for (auto& offset : offsets)
        offset = unit(random) * 12 - 6;

    std::string block;
    for (int d = 0; d < days; ++d) {
        const double dayStart = weekStart + d * secondsPerDay;
        const std::string path = DailyLog(dir, days).path(text::fromEpochSeconds(dayStart));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        for (int s = 0; s < secondsPerDay; ++s) {
            busy = std::clamp(busy + (unit(random) - 0.5) * 12, 0.0, 100.0);
            heat = std::clamp(heat + (35 + busy * 0.6 - heat) * 0.05 + unit(random) - 0.5, 35.0,
                              105.0);
            const double target = std::clamp((heat - 45) * 2.5, 0.0, 100.0);
            const double rpm = 2317 + (7826 - 2317) * target / 100;
            Status status(text::fromEpochSeconds(dayStart + s + 0.000123), text::rounded(heat, 1),
                          text::rounded(busy, 1), Mode::balanced, text::rounded(target, 1), false,
                          {Status::FanInfo(text::rounded(rpm + unit(random) * 40 - 20, 0), 2317,
                                           7826, text::rounded(rpm, 0)),
                           Status::FanInfo(text::rounded(rpm + unit(random) * 40 - 20, 0), 2317,
                                           7826, text::rounded(rpm, 0))});
            status.temps.emplace();
            double hottestCPU = 0, hottestGPU = 0;
            for (size_t k = 0; k < keys.size(); ++k) {
                const double reading = text::rounded(heat + offsets[k] + unit(random) - 0.5, 1);
                (*status.temps)[keys[k]] = reading;
                double& hottest = keys[k][1] == 'g' ? hottestGPU : hottestCPU;
                hottest = std::max(hottest, reading);
            }
            status.cpuTemp = hottestCPU;
            status.gpuTemp = hottestGPU;
            status.gpu = text::rounded(unit(random) * 30, 1);
            status.pressure = heat > 95 ? 2 : heat > 85 ? 1 : 0;
            status.plugged = true;
            status.model = "Mac17,9";
            status.apps.emplace();
            for (const char* name : appNames) {
                status.apps->push_back({name, text::rounded(unit(random) * busy * 0.1, 2),
                                        text::rounded(unit(random) * busy * 4, 1)});
            }
            block += status.encoded();
            block += '\n';
            if (block.size() > (size_t{8} << 20) || s + 1 == secondsPerDay) {
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                    std::perror(path.c_str());
                    return 1;
                }
                block.clear();
            }
        }
        ::close(fd);
    }
    std::FILE* out = std::fopen(marker.c_str(), "w");
    if (!out) return 1;
    std::fputs(dataVersion, out);
    std::fclose(out);
    return 0;
}

struct Timing {
    double wall = INFINITY;
    double cpu = INFINITY; // of this process (RUSAGE_SELF) or its children
};

// Keeps in `fastest` the best wall and processor times of it and of one
// call of `work`; `who` says whose processor time counts.
template <typename Work> void timeOnce(Timing& fastest, int who, Work work) {
    const double start = bench::seconds(), startCPU = bench::cpuSeconds(who);
    work();
    fastest.wall = std::min(fastest.wall, bench::seconds() - start);
    fastest.cpu = std::min(fastest.cpu, bench::cpuSeconds(who) - startCPU);
}

// How many times each is timed. These machines are shared, and their speed
// drifts from second to second: the best of several runs, taken in turn,
// gives the stream and `wc -l` the same moments of the machine.
constexpr int runs = 5;

struct Pair {
    Timing stream, wordCount;
};

template <typename Stream, typename WordCount> Pair bestInTurn(Stream stream, WordCount wordCount) {
    Pair best;
    for (int i = 0; i < runs; ++i) {
        timeOnce(best.wordCount, RUSAGE_CHILDREN, wordCount);
        timeOnce(best.stream, RUSAGE_SELF, stream);
    }
    return best;
}

// Runs `work` with the calling thread, and the threads and children it
// starts, held to the first processor it may run on; false where the system
// cannot hold a thread to a processor.
template <typename Work> bool onOneProcessor(Work work) {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (first == CPU_SETSIZE || sched_setaffinity(0, sizeof one, &one) != 0) return false;
    work();
    sched_setaffinity(0, sizeof allowed, &allowed);
    return true;
#else
    (void)work; // macOS has no processor affinity
    return false;
#endif
}

bool runWordCount(const std::vector<std::string>& files) {
    std::vector<std::string> words = {"wc", "-l"};
    words.insert(words.end(), files.begin(), files.end());
    return bench::run(words).ok;
}

int measure(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.size() != days) {
        std::fprintf(stderr, "daily-log: %s holds %zu day files, not %d\n", dir.c_str(),
                     files.size(), days);
        return 1;
    }
    uintmax_t bytes = 0;
    for (const auto& file : files)
        bytes += fs::file_size(file);

    const DailyLog log(dir, days);
    const Instant from = text::fromEpochSeconds(weekStart);
    const Instant to = text::fromEpochSeconds(weekStart + days * secondsPerDay);
    // The apps report's fields: time, temp, busy, pressure and apps.
    StatusFields appsFields = StatusFields::none();
    appsFields.temp = appsFields.pressure = appsFields.apps = true;

    bool wcFailed = false;
    const auto wordCount = [&] { wcFailed = wcFailed || !runWordCount(files); };
    size_t records = 0;
    double watts = 0;
    const auto stream = [&] {
        records = 0;
        watts = 0;
        log.stream(from, to, appsFields, [&](const Status& s) {
            ++records;
            if (s.apps) {
                for (const auto& app : *s.apps)
                    watts += app.watts;
            }
        });
    };
    wordCount(); // the files into the page cache
    const Pair both = bestInTurn(stream, wordCount);
    const Timing &wc = both.wordCount, &streamed = both.stream;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMB = static_cast<double>(usage.ru_maxrss) / 1024; // kilobytes on Linux
    Pair held;
    const bool pinned = onOneProcessor([&] { held = bestInTurn(stream, wordCount); });
    const Timing &wcOne = held.wordCount, &streamedOne = held.stream;
    if (wcFailed) {
        std::fprintf(stderr, "daily-log: wc -l failed\n");
        return 1;
    }
    size_t fullRecords = 0;
    Timing full;
    timeOnce(full, RUSAGE_SELF, [&] {
        log.stream(from, to, StatusFields::all(), [&](const Status&) { ++fullRecords; });
    });

    std::printf("data: %d files, %.0f MB, %zu records streamed, %zu fully decoded (%.0f W-s "
                "of apps); simdjson kernel %s\n",
                days, static_cast<double>(bytes) / 1e6, records, fullRecords, watts,
                simdjson::get_active_implementation()->name().c_str());
    std::printf("cpu per run: stream %.2f s (all threads), wc -l %.2f s; load average %.1f on %d "
                "processors\n",
                streamed.cpu, wc.cpu, loadAverage(), platform::activeProcessors());
    const std::string one =
        pinned ? text::format("%.1f", streamedOne.wall / wcOne.wall) : std::string("n/a");
    if (pinned) {
        std::printf("one processor: stream %.2f s, wc -l %.2f s\n", streamedOne.wall, wcOne.wall);
    }
    std::printf("daily-log: stream %.2f s, wc -l %.2f s, ratio %.1f (target <= 3); one processor "
                "%s (target <= 4); cpu %.1f (target <= 5); peak %.0f MB (target < 100); full "
                "decode %.1f s\n",
                streamed.wall, wc.wall, streamed.wall / wc.wall, one.c_str(), streamed.cpu / wc.cpu,
                peakMB, full.wall);
    return records == size_t{days} * secondsPerDay && fullRecords == records ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "measure") return measure(argv[2]);
    std::fprintf(stderr, "usage: daily-log-bench generate|measure <dir>\n");
    return 2;
}
