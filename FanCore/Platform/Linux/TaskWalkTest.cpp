// The task walk against child processes of this test and against the /proc
// reader: the same pids, starts, CPU times and names, kernel threads
// included.
#include "FanCore/Platform/Linux/TaskWalk.h"

#include "FanCore/Platform/Linux/ProcessTable.h"
#include "FanCore/Platform/Linux/TestProcesses.h"
#include "tests/Harness.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::ProcessTable;
using platform::ProcessUsage;
using platform::TaskWalk;
using testing_support::expectInPidOrder;
using testing_support::expectPlain;
using testing_support::find;
using testing_support::TestChild;
using testing_support::trialChildren;

// Whether this kernel has the task iterator the walk needs (6.7 on).
bool kernelHasTaskIterator() {
    utsname name{};
    int major = 0, minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 7));
}

// The walk, or a skip where it cannot be had; on a kernel that has what it
// needs, a walk that does not load is a failure.
#define OPEN_WALK(walk)                                                                            \
    REQUIRE_ROOT("the task walk is a BPF program, which only root may load");                      \
    if (!kernelHasTaskIterator()) GTEST_SKIP() << "this kernel has no task iterator";              \
    std::string verifierLog;                                                                       \
    const std::unique_ptr<TaskWalk> walk = TaskWalk::open(&verifierLog);                           \
    ASSERT_NE(walk, nullptr) << verifierLog

TEST(TaskWalk, ReadsWhatAPlainReaderReads) {
    OPEN_WALK(walk);
    const std::vector<std::unique_ptr<TestChild>> children = trialChildren();
    for (const auto& child : children)
        ASSERT_GT(child->pid(), 0);

    std::vector<ProcessUsage> snapshot;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(walk->read(snapshot));
        expectInPidOrder(snapshot);
        for (const auto& child : children)
            expectPlain(snapshot, child->pid());
        EXPECT_NE(find(snapshot, getpid()), nullptr);
        EXPECT_NE(find(snapshot, 1), nullptr);
        EXPECT_EQ(find(snapshot, 0), nullptr);
    }

    // A new name shows at once; an ended process is gone.
    ASSERT_TRUE(children[0]->rename("renamed"));
    const pid_t left = children[1]->pid();
    children[1]->release();
    ASSERT_TRUE(walk->read(snapshot));
    expectPlain(snapshot, children[0]->pid());
    EXPECT_EQ(find(snapshot, left), nullptr);
}

// Every process both readers see is read alike, kernel threads with their
// long names too; only workqueue workers, whose names say what they work on
// at the moment, may differ in name.
TEST(TaskWalk, AgreesWithTheProcReader) {
    OPEN_WALK(walk);
    ProcessTable table;
    std::vector<ProcessUsage> before, walked, after;
    table.read(before);
    ASSERT_TRUE(walk->read(walked));
    table.read(after);
    expectInPidOrder(walked);

    size_t compared = 0, longNames = 0;
    for (const ProcessUsage& read : before) {
        const ProcessUsage* later = find(after, read.pid);
        if (!later || later->start != read.start) continue; // ended during the test
        SCOPED_TRACE(read.name);
        const ProcessUsage* seen = find(walked, read.pid);
        ASSERT_NE(seen, nullptr) << read.pid;
        EXPECT_EQ(seen->start, read.start);
        EXPECT_GE(seen->cpuTime, read.cpuTime);
        EXPECT_LE(seen->cpuTime, later->cpuTime);
        if (read.name == later->name && !read.name.starts_with("kworker/")) {
            EXPECT_EQ(seen->name, read.name);
            longNames += read.name.size() > 15;
        }
        ++compared;
    }
    EXPECT_GT(compared, 2u);
    EXPECT_GT(longNames, 0u) << "no kernel thread with a long name to compare";
}

void* sleepForever(void*) {
    for (;;)
        pause();
}

void* run300Microseconds(void*) {
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000 + now.tv_nsec - start.tv_nsec < 300000);
    return nullptr;
}

// A child with 200 sleeping threads and, after them at the end of its list,
// one thread after another that runs 300 microseconds and ends. Killed and
// reaped when it goes out of scope.
struct ChurningChild {
    pid_t pid = fork();

    ChurningChild() {
        if (pid != 0) return;
        pthread_t thread;
        for (int i = 0; i < 200; ++i)
            if (pthread_create(&thread, nullptr, sleepForever, nullptr) != 0) _exit(1);
        for (;;) {
            if (pthread_create(&thread, nullptr, run300Microseconds, nullptr) != 0) _exit(1);
            pthread_join(thread, nullptr);
        }
    }
    ~ChurningChild() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A thread that ends between the walk's look at its process's count of
// ended threads and its own turn in the list is in neither: the process's
// CPU time would step back by the thread's lifetime, and forward again a
// second later as if all of it had been used in that second.
TEST(TaskWalk, ThreadsEndingDuringTheWalkLeaveTheCPUTimeWhole) {
    OPEN_WALK(walk);
    const ChurningChild child;
    ASSERT_GT(child.pid, 0);
    std::vector<ProcessUsage> snapshot;
    uint64_t last = 0;
    int seen = 0, backward = 0;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(walk->read(snapshot));
        const ProcessUsage* read = find(snapshot, child.pid);
        if (!read) continue;
        backward += read->cpuTime < last;
        last = read->cpuTime;
        ++seen;
    }
    EXPECT_EQ(seen, 3000);
    EXPECT_EQ(backward, 0);
}

} // namespace
