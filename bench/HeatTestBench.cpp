// The heat test's load and its sampling, measured in one run:
//  (a) fc_work_cpu units per second on one thread, against the same
//      xorshift-multiply chain without flag and counter: the dependent-chain
//      limit of this processor;
//  (b) fc_work_mem units per second on one thread, against a plain loop of
//      the same read-modify-write stride over a fresh 64 MiB buffer;
//  (c) how late the runner's own load phase (TestRunner::load: its
//      priority, its fixed one-second deadlines, the counters read, the status
//      file read and turned into a sample each second) meets its 60 deadlines
//      while its cpu workload holds every processor, beside a stand-in for the
//      service that rewrites the status file every second.
// The rates are per second of the thread's own CPU time, so that time other
// programs hold the processor does not count, and each is the best of a few
// alternating trials. bench/heat-test runs this.
#include "FanCore/Control/Status.h"
#include "bench/LoadAverage.h"
#include "ventara/HeatTest/Pace.h"
#include "ventara/HeatTest/TestRunner.h"
#include "ventara/HeatTest/Workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Routine = void (*)(const std::atomic<int32_t>*, std::atomic<uint64_t>*);

constexpr auto trial = std::chrono::milliseconds(1500);
constexpr int trials = 4;

// Keeps a result alive without a call in the measured loop.
volatile uint64_t sink;

// The calling thread's CPU time in seconds.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Units per second of a worker routine run on this thread for one trial.
double routineRate(Routine work) {
    std::atomic<int32_t> stop{0};
    std::atomic<uint64_t> count{0};
    std::thread timer([&stop] {
        std::this_thread::sleep_for(trial);
        stop.store(1, std::memory_order_relaxed);
    });
    const double start = threadSeconds();
    work(&stop, &count);
    const double elapsed = threadSeconds() - start;
    timer.join();
    return static_cast<double>(count.load()) / elapsed;
}

// The chain of fc_work_cpu with nothing else: 4096 rounds per unit, the
// clock looked at every 64 units.
double chainRate() {
    uint64_t x = reinterpret_cast<uintptr_t>(&sink) ^ 0x0139408DCBBF7A44u;
    uint64_t units = 0;
    const double cpuStart = threadSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < trial) {
        for (int unit = 0; unit < 64; ++unit) {
            for (int round = 0; round < 4096; ++round) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                x *= 0x9E3779B97F4A7C15u;
            }
        }
        units += 64;
    }
    const double elapsed = threadSeconds() - cpuStart;
    sink = x;
    return static_cast<double>(units) / elapsed;
}

// The passes of fc_work_mem with nothing else, over a fresh zeroed buffer as
// the worker's, so both pay the same first touch of its pages.
double strideRate() {
    constexpr uint64_t elements = 8'388'608;
    auto* buffer = static_cast<uint64_t*>(std::calloc(elements, sizeof(uint64_t)));
    if (!buffer) return 0;
    uint64_t index = 0, units = 0;
    const double cpuStart = threadSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < trial) {
        for (int pass = 0; pass < 16; ++pass) {
            for (int update = 0; update < 16'384; ++update) {
                buffer[index] += index;
                index = (index + 8) & (elements - 1);
            }
        }
        units += 16;
    }
    const double elapsed = threadSeconds() - cpuStart;
    sink = buffer[index];
    std::free(buffer);
    return static_cast<double>(units) / elapsed;
}

struct Pair {
    double worker = 0;
    double bare = 0;
};

Pair best(Routine work, double (*bare)()) {
    Pair out;
    for (int i = 0; i < trials; ++i) {
        out.worker = std::max(out.worker, routineRate(work));
        out.bare = std::max(out.bare, bare());
    }
    return out;
}

// A record the size of a Mac17,9's, made now: two fans, 65 chip sensors, ten apps.
Status record() {
    Status status(std::chrono::system_clock::now(), 61.25, 97.5, Mode::balanced, 55, false,
                  {{4120, 2317, 7826, 4105}, {4098, 2317, 7826, 4105}});
    std::map<std::string, double> temps;
    for (int i = 0; i < 65; ++i)
        temps["Tp" + std::to_string(i)] = 55 + i * 0.25;
    status.temps = temps;
    status.cpuTemp = 63.5;
    status.gpuTemp = 48.25;
    status.gpu = 3;
    status.pressure = 0;
    status.plugged = true;
    status.label = "heat-test cpu balanced #1";
    status.model = "Mac17,9";
    std::vector<AppHeat> apps;
    for (int i = 0; i < 10; ++i)
        apps.push_back({"App number " + std::to_string(i), 1.5 * i, 12.5 * i});
    status.apps = apps;
    return status;
}

} // namespace

int main() {
    const double loadBefore = loadAverage();
    const Pair cpu = best(fc_work_cpu, chainRate);
    std::printf("cpu: fc_work_cpu %.0f units per CPU second, bare chain %.0f\n", cpu.worker,
                cpu.bare);
    const Pair mem = best(fc_work_mem, strideRate);
    std::printf("mem: fc_work_mem %.0f units per CPU second, bare loop %.0f\n", mem.worker,
                mem.bare);

    const auto dir =
        std::filesystem::temp_directory_path() / ("heat-test-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string statusFile = (dir / "ventara.json").string();
    record().write(statusFile);
    const auto statusBytes = std::filesystem::file_size(statusFile);

    // The service's part: a fresh record every second, as the fan service
    // writes it from its own process.
    std::atomic<bool> serving = true;
    std::thread service([&] {
        const Pace pace;
        for (long second = 1; serving; ++second) {
            pace.waitUntil(second);
            record().write(statusFile);
        }
    });
    TestOptions options;
    options.seconds = 60;
    TestRunner runner(options, TestPlaces{dir.string(), statusFile, dir.string()},
                      TestInputs::standard(),
                      std::make_shared<TestConsole>([](std::string_view) { return true; }));
    const TestRunner::Load load = runner.load("cpu");
    serving = false;
    service.join();
    std::filesystem::remove_all(dir);

    std::vector<double> lateMs;
    for (const auto late : load.lateness)
        lateMs.push_back(std::chrono::duration<double, std::milli>(late).count());
    double work = 0;
    for (const auto& sample : load.samples)
        work += sample.ops * 1000;
    const size_t read = load.samples.size();
    const int workers = Workload::threadsFor("cpu", platform::activeProcessors());
    std::sort(lateMs.begin(), lateMs.end());
    // Nearest rank: the 99th percentile of 60 samples is the 60th, the latest.
    const auto rank = [&](double p) {
        return lateMs[static_cast<size_t>(std::ceil(p * static_cast<double>(lateMs.size()))) - 1];
    };
    std::printf(
        "sampler: %zu deadlines of the runner's load phase beside %d cpu workers (%.0f units/s "
        "in all), %zu samples from a status file of %ju bytes; late median %.2f ms, p99 %.2f ms\n",
        lateMs.size(), workers, work / static_cast<double>(options.seconds), read,
        static_cast<uintmax_t>(statusBytes), rank(0.5), rank(0.99));
    const double cpuRatio = cpu.worker / cpu.bare, memRatio = mem.worker / mem.bare;
    std::printf("heat-test: cpu %.2f of the bare chain (target >= 0.9); mem %.2f of the bare loop "
                "(target >= 0.9); sampler late p99 %.1f ms (target < 50); load %.2f before, %.2f "
                "after\n",
                cpuRatio, memRatio, rank(0.99), loadBefore, loadAverage());
    return read == lateMs.size() ? 0 : 1;
}
