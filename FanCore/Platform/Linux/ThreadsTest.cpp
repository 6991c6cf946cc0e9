/*
 * Runs the scheduling calls on short-lived threads and reads the results back from the kernel, so
 * the thread running the tests keeps its own slice and affinity.
 */
#include "FanCore/Platform/Threads.h"

#include "FanCore/Platform/Linux/TimeSlice.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// On Linux the nice value belongs to each thread, so this asks by thread id, not process id.
int threadNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace

TEST(Threads, TimekeeperGetsAShortSliceAndItsWorkersTheDefault) {
    const auto defaultSlice = platform::timeSlice();
    const int nice = threadNice();
    std::thread([&] {
        EXPECT_TRUE(platform::setTimekeeperPriority());
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        EXPECT_EQ(threadNice(), nice);
        if (defaultSlice) {
            EXPECT_EQ(platform::timeSlice(), 100'000u);
        }
        // A worker started by the timekeeper inherits its slice and must
        // give it up, keeping the policy and the nice value.
        std::thread([&] {
            EXPECT_TRUE(platform::setWorkerPriority());
            // Compares optionals, so where no slice is reported, absent equals absent and this
            // still holds.
            EXPECT_EQ(platform::timeSlice(), defaultSlice);
            EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
            EXPECT_EQ(threadNice(), nice);
        }).join();
    }).join();
    EXPECT_EQ(platform::timeSlice(), defaultSlice); // only those threads changed
}

TEST(Threads, ActiveProcessorsFollowTheAffinity) {
    EXPECT_GE(platform::activeProcessors(), 1);
    std::thread([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // The processor it is running on is one its mask already allows, so narrowing to it should
        // be accepted.
        CPU_SET(static_cast<size_t>(sched_getcpu()), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(platform::activeProcessors(), 1);
    }).join();
}
