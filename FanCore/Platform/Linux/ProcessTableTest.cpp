// The process reader against child processes of this test, in every way it
// can find them: the /proc listing, the processes it knew while no task was
// created, the kernel's process events, and without pidfds. Whatever the way,
// a snapshot says what a plain reading of /proc says.
#include "FanCore/Platform/Linux/ProcessTable.h"

#include "FanCore/Platform/Linux/ProcFiles.h"
#include "FanCore/Platform/Linux/TestProcesses.h"
#include "FanCore/Platform/ProcessNames.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::ProcessTable;
using platform::ProcessUsage;
using testing_support::expectInPidOrder;
using testing_support::expectPlain;
using testing_support::find;
using testing_support::TestChild;
using testing_support::trialChildren;

// A task count that stands still: the table then lists only when it must.
ProcessTable::Options knownOnly() {
    ProcessTable::Options options;
    options.createdTasks = [] { return std::optional<uint64_t>(1); };
    options.processEvents = false;
    return options;
}

struct Way {
    std::string what;
    std::function<ProcessTable::Options()> options;
};

std::vector<Way> ways() {
    return {
        {"the kernel's events, or its task count", [] { return ProcessTable::Options{}; }},
        {"the kernel's task count",
         [] {
             ProcessTable::Options options;
             options.processEvents = false;
             return options;
         }},
        {"the processes known while no task is created", knownOnly},
        {"no pidfds",
         [] {
             ProcessTable::Options options;
             options.pidfdBudget = 0;
             return options;
         }},
        {"pidfds for two processes",
         [] {
             ProcessTable::Options options;
             options.pidfdBudget = 2;
             return options;
         }},
    };
}

TEST(ProcessTable, ReadsWhatAPlainReaderReads) {
    const std::vector<std::unique_ptr<TestChild>> children = trialChildren();
    for (const auto& child : children)
        ASSERT_GT(child->pid(), 0);

    for (const Way& way : ways()) {
        SCOPED_TRACE(way.what);
        ProcessTable table(way.options());
        std::vector<ProcessUsage> snapshot;
        for (int i = 0; i < 3; ++i) {
            table.read(snapshot);
            expectInPidOrder(snapshot);
            for (const auto& child : children)
                expectPlain(snapshot, child->pid());
            EXPECT_NE(find(snapshot, getpid()), nullptr);
            EXPECT_NE(find(snapshot, 1), nullptr);
        }
    }
}

TEST(ProcessTable, ListsOnlyWhenAProcessMayHaveAppeared) {
    TestChild child({"known"});
    ASSERT_GT(child.pid(), 0);
    ProcessTable table(knownOnly());
    std::vector<ProcessUsage> snapshot;
    table.read(snapshot);
    EXPECT_TRUE(table.listed());
    table.read(snapshot);
    EXPECT_FALSE(table.listed());
    expectPlain(snapshot, child.pid());

    // A budget too small to watch every process lists every time.
    ProcessTable::Options small = knownOnly();
    small.pidfdBudget = 2;
    ProcessTable unwatched(small);
    unwatched.read(snapshot);
    unwatched.read(snapshot);
    EXPECT_TRUE(unwatched.listed());
    expectPlain(snapshot, child.pid());
}

TEST(ProcessTable, ExitedProcessesLeaveWithoutAListing) {
    TestChild staying({"staying"}), leaving({"leaving"});
    ASSERT_GT(staying.pid(), 0);
    ASSERT_GT(leaving.pid(), 0);
    const pid_t left = leaving.pid();
    ProcessTable table(knownOnly());
    std::vector<ProcessUsage> snapshot;
    table.read(snapshot);
    ASSERT_NE(find(snapshot, left), nullptr);
    leaving.release();
    table.read(snapshot);
    EXPECT_FALSE(table.listed());
    EXPECT_EQ(find(snapshot, left), nullptr);
    expectPlain(snapshot, staying.pid());
    expectInPidOrder(snapshot);
}

// A process that has ended but is not reaped yet is still there, with the
// CPU time it ended with, as macOS lists it; once reaped it is gone, in
// every way of finding processes.
TEST(ProcessTable, AnEndedProcessCountsUntilItIsReaped) {
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.what);
        TestChild child({"ending", 1, 30});
        ASSERT_GT(child.pid(), 0);
        const pid_t pid = child.pid();
        ProcessTable table(way.options());
        std::vector<ProcessUsage> snapshot;
        table.read(snapshot);
        ASSERT_NE(find(snapshot, pid), nullptr);
        ASSERT_TRUE(child.end());
        for (int i = 0; i < 3; ++i) {
            table.read(snapshot);
            expectPlain(snapshot, pid);
            expectInPidOrder(snapshot);
        }
        child.release();
        table.read(snapshot);
        EXPECT_EQ(find(snapshot, pid), nullptr);
    }
}

// A pid given to a new process after the old one was reaped is read as the
// new process, even when the table lists nothing.
TEST(ProcessTable, ReusedPidReadsAsTheNewProcess) {
    auto first = std::make_unique<TestChild>(TestChild::Options{"first"});
    ASSERT_GT(first->pid(), 0);
    const pid_t pid = first->pid();
    ProcessTable table(knownOnly());
    std::vector<ProcessUsage> snapshot;
    table.read(snapshot);
    ASSERT_NE(find(snapshot, pid), nullptr);
    const uint64_t oldStart = find(snapshot, pid)->start;
    first.reset();

    // Start times count clock ticks: let two pass so the new process cannot
    // share the old one's.
    usleep(static_cast<useconds_t>(2000000 / sysconf(_SC_CLK_TCK)));
    TestChild second({"second", 1, 0, pid});
    if (second.pid() != pid) GTEST_SKIP() << "cannot choose a pid here (needs root and clone3)";

    table.read(snapshot);
    EXPECT_FALSE(table.listed());
    const ProcessUsage* reused = find(snapshot, pid);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->name, "second");
    EXPECT_GT(reused->start, oldStart);
    expectPlain(snapshot, pid);
}

// With the kernel's process events, a new process and a new name show in the
// next snapshot without a listing; without them, a name shows within a
// refresh period.
TEST(ProcessTable, NewProcessesAndNamesFromTheKernelsEvents) {
    ProcessTable table;
    std::vector<ProcessUsage> snapshot;
    table.read(snapshot);
    if (!table.eventsLive()) GTEST_SKIP() << "no process events here (they need root)";
    TestChild child({"started"});
    ASSERT_GT(child.pid(), 0);
    table.read(snapshot);
    EXPECT_FALSE(table.listed());
    expectPlain(snapshot, child.pid());
    for (int i = 0; i < 3; ++i)
        table.read(snapshot);
    ASSERT_TRUE(child.rename("renamed"));
    table.read(snapshot);
    EXPECT_FALSE(table.listed());
    ASSERT_NE(find(snapshot, child.pid()), nullptr);
    EXPECT_EQ(find(snapshot, child.pid())->name, "renamed");
}

// A process that ran is looked at again in its turn, once a period (twice
// here, should its CPU time not have moved yet at its first turn).
TEST(ProcessTable, RenamedProcessShowsInItsTurn) {
    TestChild child({"before"});
    ASSERT_GT(child.pid(), 0);
    ProcessTable table(knownOnly());
    std::vector<ProcessUsage> snapshot;
    for (int i = 0; i < 3; ++i)
        table.read(snapshot);
    ASSERT_TRUE(child.rename("after"));
    std::string name;
    for (uint64_t i = 0; i < 2 * platform::nameRefreshPeriod && name != "after"; ++i) {
        table.read(snapshot);
        ASSERT_NE(find(snapshot, child.pid()), nullptr);
        name = find(snapshot, child.pid())->name;
    }
    EXPECT_EQ(name, "after");
}

TEST(ProcFiles, TakesApartWhatTheReaderNeeds) {
    std::string name;
    uint64_t start = 0;
    const std::string line = "42 (a) (b c)) S 1 42 42 0 -1 4194560 100 0 0 0 3 4 0 0 20 0 1 0 "
                             "98765 1000 100 18446744073709551615\n";
    ASSERT_TRUE(platform::parseStat(line, name, start));
    EXPECT_EQ(name, "a) (b c)");
    EXPECT_EQ(start, 98765u);
    EXPECT_FALSE(platform::parseStat("42 (cut) S 1 42", name, start));
    EXPECT_FALSE(platform::parseStat("no name here", name, start));

    EXPECT_EQ(platform::parseCreatedTasks("cpu  1 2 3\nintr 5 0 0\nctxt 9\nprocesses 1234\n"
                                          "procs_running 2\n"),
              1234u);
    EXPECT_EQ(platform::parseCreatedTasks("cpu  1 2 3\nprocesses 12"), std::nullopt);
    EXPECT_EQ(platform::parseCreatedTasks("cpu  1 2 3\n"), std::nullopt);

    EXPECT_EQ(platform::parsePid("1234"), 1234);
    EXPECT_EQ(platform::parsePid("self"), 0);
    EXPECT_EQ(platform::parsePid("0"), 0);
    EXPECT_EQ(platform::parsePid("99999999999"), 0);
}

} // namespace
