// CPU cost of one process snapshot, for the processes present and with 1,000
// more started for the purpose. The fan service takes one every second.
#include "FanCore/Telemetry/AppTracker.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Milliseconds of CPU per call of `work`, after one call to warm it up.
template <typename Work> double msPerCall(int calls, Work work) {
    work();
    const double start = cpuSeconds();
    for (int i = 0; i < calls; ++i)
        work();
    return (cpuSeconds() - start) * 1000 / calls;
}

// What the snapshot saves on: opening, reading and closing every process's
// stat file anew.
void readEveryStatFile(const std::vector<ProcSample>& processes) {
    char buffer[2048];
    for (const ProcSample& process : processes) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/%d/stat", process.pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (read(fd, buffer, sizeof buffer) < 0) std::perror("read");
        close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int extra = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int calls = 200;

    size_t present = 0;
    const double own = msPerCall(calls, [&] { present = AppTracker::snapshot().size(); });
    std::printf("app-snapshot: %zu processes: snapshot %.2f ms/call", present, own);
    if (access("/proc/self/stat", R_OK) == 0) {
        const std::vector<ProcSample> listed = AppTracker::snapshot();
        const double reference = msPerCall(calls, [&] { readEveryStatFile(listed); });
        std::printf(", open+read+close of each stat file %.2f ms/call", reference);
    }
    std::printf("\n");
    std::fflush(stdout);

    // Children that wait on a pipe and leave when it closes, so none outlives
    // this program even if it dies.
    int hold[2];
    if (pipe(hold) != 0) {
        std::perror("pipe");
        return 1;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < extra; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(hold[1]);
            char byte;
            while (read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        if (pid < 0) {
            std::perror("fork");
            break;
        }
        children.push_back(pid);
    }
    close(hold[0]);

    size_t crowd = 0;
    const double loaded = msPerCall(calls, [&] { crowd = AppTracker::snapshot().size(); });
    std::printf("app-snapshot: %zu processes with the extra ones: snapshot %.2f ms/call", crowd,
                loaded);
    if (access("/proc/self/stat", R_OK) == 0) {
        const std::vector<ProcSample> listed = AppTracker::snapshot();
        const double reference = msPerCall(calls, [&] { readEveryStatFile(listed); });
        std::printf(", open+read+close of each stat file %.2f ms/call", reference);
    }
    std::printf("\n");

    close(hold[1]);
    for (const pid_t pid : children)
        waitpid(pid, nullptr, 0);

    std::printf("app-snapshot: %zu processes %.1f ms/call; %zu extra processes %.1f ms/call "
                "(target < 5)\n",
                present, own, children.size(), loaded);
    return children.size() == static_cast<size_t>(extra) ? 0 : 1;
}
