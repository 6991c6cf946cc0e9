// CPU cost of one snapshot of every process as the fan service takes it: once
// a second, with the processor's caches as a second of other work leaves
// them, and with a process started during that second (as on a used
// machine, where something always starts), so the snapshot has to look for
// new processes. Beside it: the same with nothing started in between, the
// calls back to back, and the floor: one read of each process's CPU-time
// clock, the cheapest call that yields what the snapshot needs each second.
// For the processes present, and with 1,000 more of 4 threads each.
//
// Usage: app-snapshot-bench [extra processes] [threads each] [seconds]

#include "FanCore/Telemetry/AppTracker.h"
#include "bench/BenchTools.h"
#include "bench/LoadAverage.h"
#include "bench/ProcessCrowd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Figures {
    size_t processes = 0;
    double startedMs = 0; // once a second, a process started in between
    double quietMs = 0;   // once a second, nothing started by the benchmark
    double floorMs = 0;   // once a second, one CPU-clock read per process
    double backToBackMs = 0;
};

using Snapshot = std::function<size_t()>;

// As the service takes it.
size_t takeSnapshot() {
    return AppTracker::snapshot().size();
}

// What a used machine does all the time: a process starts and ends.
void startProcess() {
    const pid_t child = vfork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
}

// CPU milliseconds of one call of `work`.
template <typename Work> double cpuMs(Work work) {
    const double start = bench::threadCPUSeconds();
    work();
    return (bench::threadCPUSeconds() - start) * 1000;
}

// The floor: one read of each process's CPU-time clock.
void readClocks(const std::vector<clockid_t>& clocks) {
    timespec time{};
    for (const clockid_t clock : clocks)
        clock_gettime(clock, &time);
}

Figures measure(bench::OtherWork& other, int seconds, const Snapshot& takeSnapshot) {
    Figures figures;
    // The first calls read every process whole, as new.
    for (int i = 0; i < 3; ++i)
        figures.processes = takeSnapshot();

    const int calls = 200;
    double spent = 0;
    for (int i = 0; i < calls; ++i)
        spent += cpuMs(takeSnapshot);
    figures.backToBackMs = spent / calls;

    std::vector<clockid_t> clocks;
    for (const ProcSample& sample : AppTracker::snapshot()) {
        clockid_t clock{};
        if (clock_getcpuclockid(sample.pid, &clock) == 0) clocks.push_back(clock);
    }

    auto second = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds; ++i) {
        second += std::chrono::seconds(1);
        std::this_thread::sleep_until(second);
        other.run();
        startProcess();
        figures.startedMs += cpuMs(takeSnapshot) / seconds;
        other.run();
        figures.quietMs += cpuMs(takeSnapshot) / seconds;
        other.run();
        figures.floorMs += cpuMs([&] { readClocks(clocks); }) / seconds;
    }
    return figures;
}

void print(const char* what, const Figures& f) {
    std::printf("app-snapshot: %zu processes (%s): once a second %.2f ms/call, with nothing "
                "started in between %.2f ms; back to back %.2f ms; floor %.2f ms\n",
                f.processes, what, f.startedMs, f.quietMs, f.backToBackMs, f.floorMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int extra = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    const double load = loadAverage();
    const char* reader = "/proc reader";

    bench::OtherWork other;
    const Figures present = measure(other, std::max(seconds / 2, 1), takeSnapshot);
    print("present", present);

    Figures crowded;
    int started = 0;
    {
        bench::ProcessCrowd crowd(extra, threads);
        started = crowd.started();
        char what[96];
        std::snprintf(what, sizeof what, "%d more of %d threads, %s", started, threads, reader);
        crowded = measure(other, seconds, takeSnapshot);
        print(what, crowded);
    }

    // Under 3 ms, or within 1.5 times the floor where the floor itself is
    // above 3 ms.
    const double target = std::max(3.0, 1.5 * crowded.floorMs);
    std::printf("app-snapshot: %zu processes of %d threads, once a second %.2f ms/call "
                "(target < %.2f: 3, or 1.5 x the floor %.2f ms), nothing started %.2f ms, back "
                "to back %.2f ms; %zu processes %.2f ms/call; %s; load %.2f\n",
                crowded.processes, threads, crowded.startedMs, target, crowded.floorMs,
                crowded.quietMs, crowded.backToBackMs, present.processes, present.startedMs, reader,
                load);
    return started == extra ? 0 : 1;
}
