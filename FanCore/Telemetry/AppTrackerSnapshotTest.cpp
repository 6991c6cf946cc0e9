// The snapshot against the real processes of this Linux machine.
#include "FanCore/Telemetry/AppTracker.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const ProcSample* find(const std::vector<ProcSample>& samples, pid_t pid) {
    for (const ProcSample& sample : samples)
        if (sample.pid == pid) return &sample;
    return nullptr;
}

// A child process named `name` that waits until released. With `pid` set
// (root only) it is created under that pid; `pid` stays 0 when that fails.
class Child {
  public:
    /// With `renameFrom` set, the child renames itself "after" once it reads a
    /// byte from it.
    explicit Child(const std::string& name, pid_t wanted = 0, int renameFrom = -1) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = wanted ? cloneWithPid(wanted) : fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            if (renameFrom >= 0 && read(renameFrom, &byte, 1) == 1)
                prctl(PR_SET_NAME, "after", 0, 0, 0);
            while (read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        if (pid_ < 0 || read(ready[0], &byte, 1) != 1) pid_ = 0;
        close(ready[0]);
    }
    ~Child() { release(); }

    pid_t pid() const { return pid_; }

    /// Lets the child exit and reaps it.
    void release() {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

  private:
    // clone3 with set_tid: the layout of struct clone_args up to set_tid_size.
    static pid_t cloneWithPid(pid_t pid) {
        uint64_t args[10] = {};
        uint64_t tid = static_cast<uint64_t>(pid);
        args[4] = SIGCHLD;                          // exit_signal
        args[8] = reinterpret_cast<uint64_t>(&tid); // set_tid
        args[9] = 1;                                // set_tid_size
        return static_cast<pid_t>(syscall(SYS_clone3, args, sizeof args));
    }

    pid_t pid_ = -1;
    int hold_ = -1;
};

TEST(AppTrackerSnapshot, FindsThisProcessAndItsCPUTime) {
    char comm[17] = {};
    prctl(PR_GET_NAME, comm, 0, 0, 0);
    const std::vector<ProcSample> before = AppTracker::snapshot();
    const ProcSample* self = find(before, getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name, comm);
    EXPECT_NE(find(before, 1), nullptr);

    timespec start{}, now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<uint64_t>(i);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
             200000000L);

    const std::vector<ProcSample> after = AppTracker::snapshot();
    const ProcSample* later = find(after, getpid());
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->start, self->start);
    EXPECT_GE(later->cpuNS - self->cpuNS, 200000000u);
    EXPECT_GT(later->energyNJ, self->energyNJ);

    AppTracker tracker;
    tracker.update(before, 1, 5);
    bool reported = false;
    for (const AppHeat& heat : tracker.update(after, 1, 100))
        reported = reported || (heat.name == comm && heat.cpu >= 10);
    EXPECT_TRUE(reported);
}

TEST(AppTrackerSnapshot, NamesAsTheKernelKeepsThem) {
    struct Case {
        std::string set;
        std::string read; // "" for "pid <n>"
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a) (b c)", "a) (b c)"},
        {"x\xff", "x\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        Child child(c.set);
        ASSERT_GT(child.pid(), 0);
        const std::vector<ProcSample> samples = AppTracker::snapshot();
        const ProcSample* sample = find(samples, child.pid());
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->name, c.read.empty() ? "pid " + std::to_string(child.pid()) : c.read);
    }
}

// A process caught before it renames itself (as between fork and exec) shows
// its new name from the next snapshot on.
TEST(AppTrackerSnapshot, RenamedProcessShowsNewName) {
    int rename[2];
    ASSERT_EQ(pipe(rename), 0);
    Child child("before", 0, rename[0]);
    close(rename[0]);
    ASSERT_GT(child.pid(), 0);
    const auto first = AppTracker::snapshot();
    const ProcSample* early = find(first, child.pid());
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->name, "before");
    char byte = 1;
    ASSERT_EQ(write(rename[1], &byte, 1), 1);
    close(rename[1]);
    std::vector<ProcSample> later;
    // The child renames itself after reading the byte; wait until it has.
    for (;;) {
        char comm[32] = {};
        const std::string path = "/proc/" + std::to_string(child.pid()) + "/comm";
        FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        const bool renamed = std::fgets(comm, sizeof comm, file) && std::string(comm) == "after\n";
        std::fclose(file);
        if (renamed) break;
        sched_yield();
    }
    const std::vector<ProcSample> samples = AppTracker::snapshot();
    const ProcSample* sample = find(samples, child.pid());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->name, "after");
}

TEST(AppTrackerSnapshot, ExitedChildDisappears) {
    Child child("leaving");
    ASSERT_GT(child.pid(), 0);
    ASSERT_NE(find(AppTracker::snapshot(), child.pid()), nullptr);
    child.release();
    EXPECT_EQ(find(AppTracker::snapshot(), child.pid()), nullptr);
}

// A pid given to a new process after the old one was reaped reads as the new
// process, with a later start.
TEST(AppTrackerSnapshot, ReusedPidShowsAsNewStart) {
    Child first("first");
    ASSERT_GT(first.pid(), 0);
    const pid_t pid = first.pid();
    const std::vector<ProcSample> before = AppTracker::snapshot();
    const ProcSample* old = find(before, pid);
    ASSERT_NE(old, nullptr);
    first.release();

    // The kernel keeps start times in clock ticks since boot: let two ticks
    // pass so the new process cannot share the old one's start.
    usleep(static_cast<useconds_t>(2000000 / sysconf(_SC_CLK_TCK)));

    Child second("second", pid);
    if (second.pid() <= 0) GTEST_SKIP() << "cannot choose a pid here (needs root and clone3)";
    ASSERT_EQ(second.pid(), pid);

    const std::vector<ProcSample> after = AppTracker::snapshot();
    const ProcSample* reused = find(after, pid);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->name, "second");
    EXPECT_GT(reused->start, old->start);
}

} // namespace
