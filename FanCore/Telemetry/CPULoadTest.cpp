/*
 * Tests the load sampler twice: with scripted counters whose percentages can be worked out by
 * hand, and with the platform's real ones after a measured stretch of work. The scripted source
 * hands out one answer per query, and creating a sampler uses up the first, so the order of
 * answers decides which pair each result compares.
 */
#include "FanCore/Telemetry/CPULoad.h"

#include "FanCore/Platform/Machine.h"

#include <ctime>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using Ticks = std::optional<std::vector<uint32_t>>;

// Answers the recorded counters in turn, then fails.
CPULoad::TickSource recorded(std::vector<Ticks> answers) {
    // A std::function must be copyable and its copies must share one position in the script, hence
    // the shared pointer.
    auto queue = std::make_shared<std::deque<Ticks>>(answers.begin(), answers.end());
    return [queue]() -> Ticks {
        if (queue->empty()) return std::nullopt;
        Ticks next = queue->front();
        queue->pop_front();
        return next;
    };
}

struct Case {
    std::string name;
    std::vector<Ticks> answers; // the first is taken at creation
    // One entry per call to sample after creation.
    std::vector<double> results;
    Ticks lastAfter;
};

TEST(CPULoad, SamplesRecordedCounters) {
    const uint32_t nearWrap = 4294967290u; // 2^32 - 6
    // In the two-CPU case the increases total 100, of which 20 are idle on the second CPU and 10
    // on the first, leaving 70 minus the 10 already idle at the start.
    const std::vector<Case> cases = {
        {"busy 90 of 290",
         {{{100, 50, 800, 0}}, {{160, 70, 1000, 10}}},
         {90.0 * 100 / 290},
         {{160, 70, 1000, 10}}},
        {"two CPUs summed",
         {{{0, 0, 0, 0, 0, 0, 0, 0}}, {{10, 0, 10, 0, 30, 10, 30, 10}}},
         {60.0},
         {{10, 0, 10, 0, 30, 10, 30, 10}}},
        {"wrapped user counter counts 16",
         {{{nearWrap, 0, 100, 0}}, {{10, 0, 116, 0}}},
         {50.0},
         {{10, 0, 116, 0}}},
        {"failed creation primes on first sample",
         {std::nullopt, {{10, 10, 10, 10}}, {{20, 10, 20, 10}}},
         {0.0, 50.0},
         {{20, 10, 20, 10}}},
        {"different length gives 0 and replaces",
         {{{1, 1, 1, 1}}, {{5, 5, 5, 5, 5, 5, 5, 5}}},
         {0.0},
         {{5, 5, 5, 5, 5, 5, 5, 5}}},
        {"failed query keeps the last good counters",
         {{{0, 0, 100, 0}}, std::nullopt, {{25, 0, 175, 0}}},
         {0.0, 25.0},
         {{25, 0, 175, 0}}},
        {"no time passed gives 0", {{{7, 7, 7, 7}}, {{7, 7, 7, 7}}}, {0.0}, {{7, 7, 7, 7}}},
        {"never a good query", {std::nullopt, std::nullopt}, {0.0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPULoad load(recorded(c.answers));
        for (const double expected : c.results)
            EXPECT_DOUBLE_EQ(load.sample(), expected);
        // Checks the base kept for the next call, which the percentages alone would not reveal.
        EXPECT_EQ(load.last(), c.lastAfter);
    }
}

// The platform's own counters: four per online CPU, and this process's work
// shows up as busy ticks.
TEST(CPULoad, PlatformCountersGrowWithWork) {
    const Ticks before = platform::cpuTicks();
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 4 * static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));

    auto busy = [](const std::vector<uint32_t>& ticks) {
        uint64_t sum = 0;
        for (size_t i = 0; i < ticks.size(); ++i)
            if (i % 4 != 2) sum += ticks[i];
        return sum;
    };
    timespec start{}, now{};
    // Thread CPU time stands still while the thread waits, so the loop ends only after 200 ms of
    // real work, however loaded the machine is.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // Volatile keeps the compiler from removing the loop.
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<uint64_t>(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
             200000000L);

    const Ticks after = platform::cpuTicks();
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), before->size());
    // 200 ms of CPU is 20 ticks at 100 Hz; allow for coarse accounting.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // The bound is half the expected growth: 10 ticks at 100 Hz.
    EXPECT_GE(busy(*after) - busy(*before), static_cast<uint64_t>(ticksPerSecond / 10));

    CPULoad load;
    const double share = load.sample();
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 100.0);
}

} // namespace
