/*
 * Checks the thread counts, the spacing of the counters, and the start and stop of the load. Some
 * tests go through the Workload class; others call the two routines directly with a flag and
 * counter of their own. Since real threads set the pace, the tests poll for a minimum count
 * instead of expecting an exact one.
 */
#include "ventara/HeatTest/Workload.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Routine = void (*)(const std::atomic<int32_t>*, std::atomic<uint64_t>*);

// Waits, up to a deadline far beyond any normal pace, until `done` holds.
template <class Condition> bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(Workload, ThreadsFromTheProcessorCount) {
    // Halves round down and never reach 0: 9 processors give 4 threads, 1 gives 1. A processor
    // count of 0 is treated as 1.
    const std::tuple<const char*, int, int> cases[] = {
        {"cpu", 1, 1},  {"cpu", 10, 10}, {"half", 1, 1},  {"half", 8, 4}, {"half", 9, 4},
        {"mem", 10, 5}, {"mem", 2, 1},   {"other", 6, 6}, {"cpu", 0, 1},  {"mem", 0, 1},
    };
    for (auto [kind, processors, threads] : cases) {
        EXPECT_EQ(Workload::threadsFor(kind, processors), threads) << kind << " on " << processors;
        EXPECT_EQ(Workload(kind, processors).threads, threads) << kind << " on " << processors;
    }
    EXPECT_EQ(Workload("cpu").threads, platform::activeProcessors());
}

TEST(Workload, EachCounterAloneInItsSlot) {
    Workload w("cpu", 4);
    const auto first = reinterpret_cast<uintptr_t>(&w.count(0));
    EXPECT_EQ(first % 128, 0u);
    for (int i = 0; i < w.threads; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&w.count(i)),
                  first + 128 * static_cast<uintptr_t>(i));
        EXPECT_EQ(w.count(i).load(), 0u);
    }
    EXPECT_EQ(w.live(), 0u);
    EXPECT_EQ(w.lastTotal, 0u);
}

TEST(Workload, StartedWorkersCountUntilStopped) {
    for (const char* kind : {"cpu", "half", "mem"}) {
        Workload w(kind, 4);
        w.start();
        EXPECT_EQ(w.live(), static_cast<size_t>(w.threads)) << kind;
        w.start(); // a second start adds no workers
        EXPECT_EQ(w.live(), static_cast<size_t>(w.threads)) << kind;
        // Two units from each worker show that its loop repeats, and that no worker is left idle
        // while others count.
        EXPECT_TRUE(eventually([&] {
            for (int i = 0; i < w.threads; ++i) {
                if (w.count(i).load() < 2) return false;
            }
            return true;
        })) << kind
            << ": a worker did not count";
        w.stop();
        EXPECT_EQ(w.live(), 0u);
        // Summed only after stop(): with workers still counting, total() and the loop below could
        // read different values.
        const uint64_t total = w.total();
        uint64_t sum = 0;
        for (int i = 0; i < w.threads; ++i)
            sum += w.count(i).load();
        EXPECT_EQ(total, sum);
    }
}

TEST(Workload, RoutinesEndWithinOneUnitOfTheFlag) {
    for (Routine work : {fc_work_cpu, fc_work_mem}) {
        std::atomic<int32_t> stop{0};
        std::atomic<uint64_t> count{0};
        std::thread worker(work, &stop, &count);
        const bool counted = eventually([&] { return count.load() >= 3; });
        stop.store(1);
        // Read after the flag is raised, so the worker can add at most the unit it is in. If
        // atStop is 7, the final count is 7 or 8.
        const uint64_t atStop = count.load();
        worker.join();
        EXPECT_TRUE(counted);
        EXPECT_LE(count.load(), atStop + 1);
    }
}

TEST(Workload, RoutinesDoNothingWhenTheFlagIsAlreadySet) {
    for (Routine work : {fc_work_cpu, fc_work_mem}) {
        // The routine runs on the test's own thread and nothing clears or sets this flag later, so
        // one that ignored it would never return.
        const std::atomic<int32_t> stop{1};
        std::atomic<uint64_t> count{0};
        work(&stop, &count);
        EXPECT_EQ(count.load(), 0u);
    }
}
