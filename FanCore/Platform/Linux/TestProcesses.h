#pragma once

// What the tests of the process reader need: child processes that do as
// they are told, and a plain reading of a process to hold the reader's
// against. Test code only.

#include "FanCore/Platform/Linux/ProcFiles.h"
#include "FanCore/Platform/Processes.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

/// What a plain reader finds for `pid`: name and start from its stat file,
/// CPU time from its CPU-time clock, energy from the Linux power model (3 W
/// per busy core).
inline std::optional<platform::ProcessUsage> plainReading(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[2048];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    platform::ProcessUsage usage;
    uint64_t ticks = 0;
    clockid_t clock{};
    timespec cpu{};
    if (got <= 0 || !platform::parseStat({text, size_t(got)}, usage.name, ticks) ||
        clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &cpu) != 0)
        return std::nullopt;
    usage.pid = pid;
    usage.start = ticks * (1000000000 / uint64_t(sysconf(_SC_CLK_TCK)));
    usage.cpuTime = uint64_t(cpu.tv_sec) * 1000000000 + uint64_t(cpu.tv_nsec);
    usage.energyNJ = usage.cpuTime * 3;
    return usage;
}

inline const platform::ProcessUsage* find(const std::vector<platform::ProcessUsage>& snapshot,
                                          pid_t pid) {
    for (const platform::ProcessUsage& usage : snapshot)
        if (usage.pid == pid) return &usage;
    return nullptr;
}

/// That a reader's snapshot holds what a plain reading finds for `pid`, a
/// child that waits without running, so that its CPU time stands still.
inline void expectPlain(const std::vector<platform::ProcessUsage>& snapshot, pid_t pid) {
    SCOPED_TRACE(pid);
    const platform::ProcessUsage* read = find(snapshot, pid);
    const std::optional<platform::ProcessUsage> plain = plainReading(pid);
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(read->name, plain->name);
    EXPECT_EQ(read->start, plain->start);
    EXPECT_EQ(read->cpuTime, plain->cpuTime);
    EXPECT_EQ(read->energyNJ, plain->energyNJ);
}

/// Each pid once, in rising order.
inline void expectInPidOrder(const std::vector<platform::ProcessUsage>& snapshot) {
    EXPECT_TRUE(std::is_sorted(snapshot.begin(), snapshot.end(),
                               [](const auto& a, const auto& b) { return a.pid <= b.pid; }));
}

/// A child process that takes a name, runs its threads, uses some CPU time,
/// and then waits, renaming itself or using more CPU time on request, until
/// it is released.
class TestChild {
  public:
    struct Options {
        std::string name = "child";
        int threads = 1;
        /// CPU time to use before it waits, in milliseconds.
        int cpuMs = 0;
        /// The pid to start it under (root only, with clone3); 0 for any.
        pid_t pid = 0;
    };

    /// Starts it and waits until it runs all its threads. pid() is 0 when
    /// it could not be started (or not under the pid asked for).
    explicit TestChild(const Options& options) {
        int commands[2], acks[2];
        if (pipe(commands) != 0) return;
        if (pipe(acks) != 0) {
            close(commands[0]);
            close(commands[1]);
            return;
        }
        pid_ = options.pid ? cloneWithPid(options.pid) : fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(acks[0]);
            run(options, commands[0], acks[1]);
        }
        close(commands[0]);
        close(acks[1]);
        commands_ = commands[1];
        acks_ = acks[0];
        threads_ = options.threads;
        if (pid_ < 0 || !acknowledged()) pid_ = 0;
    }

    ~TestChild() {
        release();
        if (acks_ >= 0) close(acks_);
    }

    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t pid() const { return pid_; }

    /// Has it rename itself (at most 15 bytes) and waits until it has.
    bool rename(const std::string& name) { return command("name " + name); }

    /// Has it use `ms` milliseconds of CPU time and waits until it has.
    bool useCPU(int ms) { return command("cpu " + std::to_string(ms)); }

    /// The same, on a thread of its own that then ends: time that only the
    /// process's count of its exited threads keeps.
    bool useCPUInThread(int ms) { return command("thread-cpu " + std::to_string(ms)); }

    /// Lets it end without reaping it: it stays an ended process until
    /// release(). False when it did not end within seconds.
    bool end() {
        if (commands_ >= 0) close(commands_);
        commands_ = -1;
        for (int i = 0; i < 2500; ++i) {
            if (state() == 'Z') return true;
            usleep(2000);
        }
        return false;
    }

    /// Lets it end and reaps it.
    void release() {
        if (commands_ >= 0) close(commands_);
        commands_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    // The state letter of its stat file; 0 when it cannot be read.
    char state() const {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid_);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char text[1024];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0) return 0;
        text[got] = 0;
        const char* close = std::strrchr(text, ')');
        return close && close[1] == ' ' ? close[2] : 0;
    }

    bool command(const std::string& text) {
        const std::string line = text + '\n';
        return commands_ >= 0 &&
               write(commands_, line.data(), line.size()) == ssize_t(line.size()) && acknowledged();
    }

    static void useCPUFor(int ms) {
        timespec start{}, now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        do {
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
    }

    // The ack, and then the child at rest: after acknowledging it still
    // goes back to its wait, and a thread it joined still leaves, on CPU
    // time of its own that a reading taken in between would miss.
    bool acknowledged() {
        char byte = 0;
        if (read(acks_, &byte, 1) != 1) return false;
        waitUntilAtRest();
        return true;
    }

    // All its threads asleep and its CPU time unchanged over a millisecond.
    void waitUntilAtRest() const {
        clockid_t clock{};
        if (clock_getcpuclockid(pid_, &clock) != 0) return;
        uint64_t before = cpuTime(clock);
        for (int tries = 0; tries < 2000; ++tries) {
            usleep(1000);
            const uint64_t now = cpuTime(clock);
            if (now == before && allThreadsAsleep()) return;
            before = now;
        }
    }

    static uint64_t cpuTime(clockid_t clock) {
        timespec time{};
        clock_gettime(clock, &time);
        return uint64_t(time.tv_sec) * 1000000000 + uint64_t(time.tv_nsec);
    }

    bool allThreadsAsleep() const {
        const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
        DIR* tasks = opendir(folder.c_str());
        if (!tasks) return false;
        int asleep = 0, all = 0;
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            ++all;
            char text[512];
            const int fd = open((folder + '/' + entry->d_name + "/stat").c_str(), O_RDONLY);
            const ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
            if (fd >= 0) close(fd);
            if (got <= 0) continue;
            text[got] = 0;
            const char* end = strrchr(text, ')');
            if (end && end[1] == ' ' && end[2] == 'S') ++asleep;
        }
        closedir(tasks);
        return all == threads_ && asleep == all;
    }

    static void* user(void* ms) {
        useCPUFor(*static_cast<int*>(ms));
        return nullptr;
    }

    static void* sleeper(void*) {
        for (;;)
            pause();
    }

    // Only its own pipes: a sibling holding the ends of another child's would
    // keep that child from seeing its release.
    static void keepOnly(int a, int b) {
        const unsigned low = unsigned(std::min(a, b)), high = unsigned(std::max(a, b));
        if (low > 3) close_range(3, low - 1, 0);
        if (high > low + 1) close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
    }

    [[noreturn]] static void run(const Options& options, int commands, int acks) {
        keepOnly(commands, acks);
        prctl(PR_SET_NAME, options.name.c_str(), 0, 0, 0);
        for (int i = 1; i < options.threads; ++i) {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, sleeper, nullptr) != 0) _exit(1);
        }
        useCPUFor(options.cpuMs);
        const char ack = 1;
        if (write(acks, &ack, 1) != 1) _exit(1);
        std::string line;
        char byte;
        while (read(commands, &byte, 1) == 1) {
            if (byte != '\n') {
                line += byte;
                continue;
            }
            if (line.starts_with("name "))
                prctl(PR_SET_NAME, line.c_str() + 5, 0, 0, 0);
            else if (line.starts_with("cpu "))
                useCPUFor(std::atoi(line.c_str() + 4));
            else if (line.starts_with("thread-cpu ")) {
                int ms = std::atoi(line.c_str() + 11);
                pthread_t thread;
                if (pthread_create(&thread, nullptr, user, &ms) != 0) _exit(1);
                pthread_join(thread, nullptr);
            }
            line.clear();
            if (write(acks, &ack, 1) != 1) _exit(1);
        }
        _exit(0);
    }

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
    int commands_ = -1;
    int acks_ = -1;
    int threads_ = 1;
};

/// Children that try a reader: names with blanks and parentheses, with a
/// byte that is no UTF-8, and none; several threads; CPU time used, some of
/// it by a thread that ended, which only the process's count of its exited
/// threads keeps. A child that could not be started has pid 0.
inline std::vector<std::unique_ptr<TestChild>> trialChildren() {
    std::vector<std::unique_ptr<TestChild>> children;
    for (const TestChild::Options& options : std::vector<TestChild::Options>{
             {"plain"}, {"a) (b c)"}, {"x\xff"}, {""}, {"threads", 4, 30}, {"busy", 1, 50}})
        children.push_back(std::make_unique<TestChild>(options));
    children.back()->useCPUInThread(40);
    return children;
}

} // namespace testing_support
