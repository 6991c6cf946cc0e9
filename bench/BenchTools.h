#pragma once

// What the whole-program benchmarks share: wall and CPU times, child
// programs run to their end, and other work between measured calls (the
// load average is in LoadAverage.h, a crowd of processes in ProcessCrowd.h).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

/// Seconds on the monotonic clock.
inline double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The best wall time of `runs` calls, as these machines are shared.
template <typename Work> double best(int runs, Work work) {
    double fastest = INFINITY;
    for (int i = 0; i < runs; ++i) {
        const double start = seconds();
        work();
        fastest = std::min(fastest, seconds() - start);
    }
    return fastest;
}

/// CPU seconds (user and system) used so far by this process (RUSAGE_SELF)
/// or by its waited-for children (RUSAGE_CHILDREN).
inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

/// CPU seconds used so far by the calling thread, in nanoseconds' resolution.
inline double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The rest of the machine's work between two calls of a program that runs
/// once a second: it leaves nothing of what the measured call left in the
/// processor's caches, as a second of a used Mac does.
class OtherWork {
  public:
    /// Sweeps memory several times as large as these processors' caches.
    void run() {
        uint64_t sum = 0;
        for (size_t i = 0; i < memory_.size(); i += 64)
            sum += memory_[i]++;
        sink_ = sum;
    }

  private:
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(size_t{128} << 20, 1);
    volatile uint64_t sink_ = 0;
};

/// How a child program ended.
struct Run {
    bool ok = false;   // it exited with status 0
    double peakMB = 0; // its peak resident memory
};

/// Runs `words` (the program looked up on PATH) to its end with standard
/// output going to `out` (/dev/null when empty).
inline Run run(std::vector<std::string> words, const std::string& out = "") {
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return {};
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return {};
    // ru_maxrss is in kilobytes on Linux.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
            static_cast<double>(usage.ru_maxrss) / 1024};
}

} // namespace bench
