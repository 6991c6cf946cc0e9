// The snapshot against the real processes of this Linux machine.
#include "FanCore/Platform/Linux/TestProcesses.h"
#include "FanCore/Telemetry/AppTracker.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using testing_support::plainReading;
using Child = testing_support::TestChild;

const ProcSample* find(const std::vector<ProcSample>& samples, pid_t pid) {
    for (const ProcSample& sample : samples)
        if (sample.pid == pid) return &sample;
    return nullptr;
}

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
        Child child({c.set});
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
    Child child({"before"});
    ASSERT_GT(child.pid(), 0);
    const auto first = AppTracker::snapshot();
    const ProcSample* early = find(first, child.pid());
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->name, "before");
    ASSERT_TRUE(child.rename("after"));
    const std::vector<ProcSample> samples = AppTracker::snapshot();
    const ProcSample* sample = find(samples, child.pid());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->name, "after");
}

TEST(AppTrackerSnapshot, ExitedChildDisappears) {
    Child child({"leaving"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_NE(find(AppTracker::snapshot(), child.pid()), nullptr);
    child.release();
    EXPECT_EQ(find(AppTracker::snapshot(), child.pid()), nullptr);
}

// A pid given to a new process after the old one was reaped reads as the new
// process, with a later start.
TEST(AppTrackerSnapshot, ReusedPidShowsAsNewStart) {
    auto first = std::make_unique<Child>(Child::Options{"first"});
    ASSERT_GT(first->pid(), 0);
    const pid_t pid = first->pid();
    const std::vector<ProcSample> before = AppTracker::snapshot();
    const ProcSample* old = find(before, pid);
    ASSERT_NE(old, nullptr);
    first.reset();

    // The kernel keeps start times in clock ticks since boot: let two ticks
    // pass so the new process cannot share the old one's start.
    usleep(static_cast<useconds_t>(2000000 / sysconf(_SC_CLK_TCK)));

    Child second({"second", 1, 0, pid});
    if (second.pid() != pid) GTEST_SKIP() << "cannot choose a pid here (needs root and clone3)";

    const std::vector<ProcSample> after = AppTracker::snapshot();
    const ProcSample* reused = find(after, pid);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->name, "second");
    EXPECT_GT(reused->start, old->start);
}

// The report over a crowd of children that used known CPU time between two
// snapshots is the report over plain readings of them taken at the same
// moments: the same names, ranking and rounding.
TEST(AppTrackerSnapshot, ReportsWhatPlainReadingsReport) {
    struct Use {
        Child::Options child;
        int cpuMs;
    };
    const std::vector<Use> uses = {{{"heavy"}, 120},     {{"light"}, 20}, {{"twin"}, 30},
                                   {{"twin"}, 25},       {{""}, 40},      {{"a) (b c)"}, 35},
                                   {{"threads", 4}, 70}, {{"idle"}, 0}};
    std::vector<std::unique_ptr<Child>> children;
    std::vector<int32_t> pids;
    for (const Use& use : uses) {
        children.push_back(std::make_unique<Child>(use.child));
        ASSERT_GT(children.back()->pid(), 0);
        pids.push_back(children.back()->pid());
    }
    // The children's samples, from the snapshot and from plain readings.
    const auto ofChildren = [&](std::vector<ProcSample> samples) {
        std::erase_if(samples, [&](const ProcSample& sample) {
            return std::find(pids.begin(), pids.end(), sample.pid) == pids.end();
        });
        return samples;
    };
    const auto plain = [&] {
        std::vector<platform::ProcessUsage> usage;
        for (const int32_t pid : pids)
            if (const auto reading = plainReading(pid)) usage.push_back(*reading);
        return AppTracker::samples(usage, platform::absoluteTimebase());
    };

    const std::vector<ProcSample> before = ofChildren(AppTracker::snapshot());
    const std::vector<ProcSample> plainBefore = plain();
    for (size_t i = 0; i < uses.size(); ++i)
        ASSERT_TRUE(children[i]->useCPU(uses[i].cpuMs));
    const std::vector<ProcSample> after = ofChildren(AppTracker::snapshot());
    const std::vector<ProcSample> plainAfter = plain();
    EXPECT_EQ(before, plainBefore);
    EXPECT_EQ(after, plainAfter);

    AppTracker tracker, plainTracker;
    tracker.update(before, 1, 10);
    plainTracker.update(plainBefore, 1, 10);
    const std::vector<AppHeat> report = tracker.update(after, 0.5, 10);
    EXPECT_EQ(report, plainTracker.update(plainAfter, 0.5, 10));
    // Every child (even the idle one answered), the twins as one program,
    // the heaviest first.
    ASSERT_EQ(report.size(), 7u);
    EXPECT_EQ(report[0].name, "heavy");
    EXPECT_GE(report[0].cpu, 24.0);
    EXPECT_EQ(report[1].name, "threads");
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&](const AppHeat& heat) {
        return heat.name == "pid " + std::to_string(pids[4]);
    }));
    EXPECT_TRUE(std::any_of(report.begin(), report.end(),
                            [](const AppHeat& heat) { return heat.name == "twin"; }));
}

} // namespace
