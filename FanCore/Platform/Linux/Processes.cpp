#include "FanCore/Platform/Processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

// How a process is read here, once a second for every process:
//
// - CPU time: the process's CPU-time clock (clock_getcpuclockid), the total
//   of all its threads in nanoseconds, one cheap system call. /proc/<pid>/stat
//   carries the same in clock ticks, but generating that line costs the kernel
//   two to three times as much and a tick is 10 ms.
// - Name and start: from /proc/<pid>/stat ("pid (name) state ..."; the name
//   may hold blanks and parentheses, so the fields are counted from the last
//   ")"), read when the process is new, again a snapshot later (a process
//   caught between fork and exec then shows the program it became), and
//   otherwise every `nameRefreshPeriod` snapshots in turn.
// - Identity: a pidfd per known process. Polling them all in one call tells
//   which processes exited; a pid found to belong to an exited process is
//   read again as a new process, so a reused pid is never read as the old
//   process. Without a pidfd (old kernel, descriptor budget spent) a process
//   is read whole every time.
//
// Linux has no per-process energy counter, so energy comes from a power
// model: every nanosecond a process spends on a CPU costs the power of one
// busy core, `busyCoreWatts` (about an Apple-silicon core under load, averaged
// over performance and efficiency cores), and nothing otherwise. The energy is
// thus cumulative since the process started and grows exactly with its CPU
// time; 1 ns at 1 W is 1 nJ.
//
// Absolute-time units here are nanoseconds; the start is the kernel's start
// time since boot (in clock ticks) turned into nanoseconds. Pids are handed
// out in rising order up to pid_max before one comes back, which takes far
// longer than a tick, so a reused pid has a later start.
namespace platform {

namespace {

constexpr uint64_t busyCoreWatts = 3;
constexpr uint64_t nameRefreshPeriod = 32;

uint64_t nsPerTick() {
    static const uint64_t ns = [] {
        const long ticks = sysconf(_SC_CLK_TCK);
        return uint64_t{1000000000} / (ticks > 0 ? static_cast<uint64_t>(ticks) : 100);
    }();
    return ns;
}

// The name and start of /proc/<pid>/stat's text.
bool parseStat(const char* data, size_t size, std::string& name, uint64_t& start) {
    const char* const end = data + size;
    const char* open = static_cast<const char*>(std::memchr(data, '(', size));
    const char* close = static_cast<const char*>(memrchr(data, ')', size));
    if (!open || !close || close < open) return false;
    const char* p = close + 1;
    // Field 3 (state) is the first after the name; 22 is the start time.
    for (int field = 3; field <= 22; ++field) {
        while (p < end && *p == ' ')
            ++p;
        const char* token = p;
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
        if (p == token) return false;
        if (field == 22) {
            uint64_t ticks = 0;
            for (const char* c = token; c < p; ++c) {
                if (*c < '0' || *c > '9') return false;
                ticks = ticks * 10 + static_cast<uint64_t>(*c - '0');
            }
            start = ticks * nsPerTick();
        }
    }
    name.assign(open + 1, close);
    return true;
}

bool readCPU(clockid_t clock, uint64_t& ns) {
    timespec time{};
    if (clock_gettime(clock, &time) != 0) return false;
    ns = static_cast<uint64_t>(time.tv_sec) * 1000000000 + static_cast<uint64_t>(time.tv_nsec);
    return true;
}

bool exited(int pidfd) {
    pollfd one{pidfd, POLLIN, 0};
    return poll(&one, 1, 0) != 0;
}

class ProcessTable {
  public:
    ProcessTable() {
        // One descriptor per process; the rest of the program keeps a quarter
        // of the limit (at least 256) for itself.
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        if (limit.rlim_cur < limit.rlim_max) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        if (limit.rlim_cur == RLIM_INFINITY) {
            budget_ = size_t{1} << 20;
        } else {
            const rlim_t reserve = std::max<rlim_t>(256, limit.rlim_cur / 4);
            budget_ = limit.rlim_cur > reserve ? static_cast<size_t>(limit.rlim_cur - reserve) : 0;
        }
    }

    ~ProcessTable() {
        for (const auto& [pid, known] : known_)
            ::close(known.pidfd);
        if (dir_) closedir(dir_);
    }

    void read(std::vector<ProcessUsage>& out) {
        std::lock_guard lock(mutex_);
        ++generation_;
        polled_.clear();
        polledPids_.clear();
        size_t count = 0;
        if (!dir_) dir_ = opendir("/proc");
        if (dir_) {
            rewinddir(dir_);
            while (const dirent* entry = readdir(dir_)) {
                const int32_t pid = parsePid(entry->d_name);
                if (pid <= 0) continue;
                if (count == out.size()) out.emplace_back();
                if (readListed(pid, out[count], count)) ++count;
            }
        }
        out.resize(count);

        // Readings of processes that have exited since their pidfd was made
        // may be another process's: read those pids again as new.
        bool dropped = false;
        if (!polled_.empty() && poll(polled_.data(), polled_.size(), 0) > 0) {
            for (size_t i = 0; i < polled_.size(); ++i) {
                if (polled_[i].revents == 0) continue;
                const int32_t pid = polledPids_[i];
                const auto it = known_.find(pid);
                if (it == known_.end()) continue;
                const size_t slot = it->second.slot;
                forget(it);
                if (!readNew(pid, out[slot], slot, true)) {
                    out[slot].pid = 0;
                    dropped = true;
                }
            }
        }
        if (dropped) std::erase_if(out, [](const ProcessUsage& usage) { return usage.pid == 0; });

        // Processes no longer listed have been reaped.
        std::erase_if(known_, [this](const auto& item) {
            if (item.second.seen == generation_) return false;
            ::close(item.second.pidfd);
            return true;
        });
    }

  private:
    struct Known {
        int pidfd;
        clockid_t clock;
        uint64_t start;
        std::string name;
        uint64_t firstSeen;
        uint64_t seen;
        size_t slot; // in this snapshot's list
    };

    static int32_t parsePid(const char* name) {
        if (*name == '\0') return 0;
        int64_t pid = 0;
        for (const char* c = name; *c; ++c) {
            if (*c < '0' || *c > '9') return 0;
            pid = pid * 10 + (*c - '0');
            if (pid > INT32_MAX) return 0;
        }
        return static_cast<int32_t>(pid);
    }

    bool readStat(int32_t pid, std::string& name, uint64_t& start) {
        char path[32];
        std::snprintf(path, sizeof path, "%d/stat", pid);
        const int fd = openat(dirfd(dir_), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const ssize_t got = ::read(fd, buffer_, sizeof buffer_);
        ::close(fd);
        return got > 0 && parseStat(buffer_, static_cast<size_t>(got), name, start);
    }

    void forget(std::unordered_map<int32_t, Known>::iterator it) {
        ::close(it->second.pidfd);
        known_.erase(it);
    }

    bool readListed(int32_t pid, ProcessUsage& usage, size_t slot) {
        const auto it = known_.find(pid);
        if (it == known_.end()) return readNew(pid, usage, slot, false);
        Known& known = it->second;
        known.seen = generation_;
        known.slot = slot;
        uint64_t cpu = 0;
        if (!readCPU(known.clock, cpu)) {
            forget(it);
            return readNew(pid, usage, slot, false);
        }
        const bool nameDue = generation_ == known.firstSeen + 1 ||
                             (static_cast<uint64_t>(pid) + generation_) % nameRefreshPeriod == 0;
        uint64_t start = 0;
        if (nameDue && readStat(pid, nameScratch_, start) && start == known.start)
            known.name.swap(nameScratch_);
        watch(known.pidfd, pid);
        fill(usage, pid, known.start, known.name, cpu);
        return true;
    }

    // `recheck`: the pidfd is not polled with the others afterwards, so it is
    // polled here.
    bool readNew(int32_t pid, ProcessUsage& usage, size_t slot, bool recheck) {
        // pidfds are always close-on-exec; pidfd_open takes no O_CLOEXEC.
        const int pidfd =
            known_.size() < budget_ ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
        uint64_t start = 0, cpu = 0;
        clockid_t clock{};
        const bool ok = readStat(pid, nameScratch_, start) &&
                        clock_getcpuclockid(pid, &clock) == 0 && readCPU(clock, cpu) &&
                        !(pidfd >= 0 && recheck && exited(pidfd));
        if (!ok) {
            if (pidfd >= 0) ::close(pidfd);
            return false;
        }
        fill(usage, pid, start, nameScratch_, cpu);
        if (pidfd >= 0) {
            known_.insert_or_assign(
                pid, Known{pidfd, clock, start, nameScratch_, generation_, generation_, slot});
            if (!recheck) watch(pidfd, pid);
        }
        return true;
    }

    void watch(int pidfd, int32_t pid) {
        polled_.push_back({pidfd, POLLIN, 0});
        polledPids_.push_back(pid);
    }

    static void fill(ProcessUsage& usage, int32_t pid, uint64_t start, const std::string& name,
                     uint64_t cpu) {
        usage.pid = pid;
        usage.start = start;
        usage.name = name;
        usage.cpuTime = cpu;
        usage.energyNJ = cpu * busyCoreWatts;
    }

    std::mutex mutex_;
    DIR* dir_ = nullptr;
    std::unordered_map<int32_t, Known> known_;
    std::vector<pollfd> polled_; // the pidfds of this snapshot's processes
    std::vector<int32_t> polledPids_;
    size_t budget_ = 0;
    uint64_t generation_ = 0;
    std::string nameScratch_;
    // A stat line is a few hundred bytes; 52 numeric fields of at most 20
    // digits and a 16-byte name still fit.
    char buffer_[2048];
};

} // namespace

Timebase absoluteTimebase() {
    return {1, 1};
}

void readProcesses(std::vector<ProcessUsage>& out) {
    static ProcessTable table;
    table.read(out);
}

} // namespace platform
