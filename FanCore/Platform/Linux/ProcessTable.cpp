#include "FanCore/Platform/Linux/ProcessTable.h"

#include "FanCore/Platform/Linux/ProcFiles.h"
#include "FanCore/Platform/ProcessNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The power of one busy core, which every nanosecond on a CPU costs (see
// Processes.cpp).
constexpr uint64_t busyCoreWatts = 3;

void fillUsage(ProcessUsage& usage, int32_t pid, uint64_t start, std::string_view name,
               uint64_t cpu) {
    usage.pid = pid;
    usage.start = start;
    usage.name.assign(name);
    usage.cpuTime = cpu;
    usage.energyNJ = cpu * busyCoreWatts;
}

// The next slot of `out`, reusing what a previous snapshot left there.
ProcessUsage& slot(std::vector<ProcessUsage>& out, size_t count) {
    if (count == out.size()) out.emplace_back();
    return out[count];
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

// One descriptor per watched process; the rest of the program keeps a
// quarter of the descriptor limit (at least 256) for itself.
size_t defaultBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return size_t{1} << 20;
    const rlim_t reserve = std::max<rlim_t>(256, limit.rlim_cur / 4);
    return limit.rlim_cur > reserve ? static_cast<size_t>(limit.rlim_cur - reserve) : 0;
}

} // namespace

ProcessTable::ProcessTable() : ProcessTable(Options{}) {}

ProcessTable::ProcessTable(Options options) : createdTasks_(std::move(options.createdTasks)) {
    if (!createdTasks_) {
        auto kernel = std::make_shared<CreatedTasks>();
        createdTasks_ = [kernel] { return kernel->read(); };
    }
    if (options.processEvents) events_ = std::make_unique<ProcEvents>();
    budget_ = options.pidfdBudget ? *options.pidfdBudget : defaultBudget();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) budget_ = 0;
}

ProcessTable::~ProcessTable() {
    for (const Known& known : known_)
        closePidfd(known.pidfd);
    if (epoll_ >= 0) ::close(epoll_);
    if (dir_) closedir(dir_);
}

void ProcessTable::read(std::vector<ProcessUsage>& out) {
    std::lock_guard lock(mutex_);
    ++snapshot_;
    // Which processes there are: those of the last snapshot, and those the
    // process events tell of; or, without events, of the last snapshot while
    // no task has been created since. Otherwise the listing.
    bool list = !complete_;
    const bool live = eventsLive();
    if (live) {
        events_->drain(batch_);
        list = list || batch_.lost;
        std::sort(batch_.renamed.begin(), batch_.renamed.end());
    } else {
        // Taken before the listing: a process made after this moves the
        // count, so the next snapshot lists again.
        const std::optional<uint64_t> created = createdTasks_();
        list = list || !created || created != listedAt_;
        if (list) listedAt_ = created;
        batch_.started.clear();
        batch_.renamed.clear();
    }
    pids_.clear();
    bool read = true; // the listing, when there is one
    if (list) {
        read = listProc();
    } else {
        for (const Known& known : known_)
            pids_.push_back(known.pid);
        pids_.insert(pids_.end(), batch_.started.begin(), batch_.started.end());
    }
    // In pid order, as the kernel lists them, each once.
    if (!std::is_sorted(pids_.begin(), pids_.end())) std::sort(pids_.begin(), pids_.end());
    pids_.erase(std::unique(pids_.begin(), pids_.end()), pids_.end());
    listed_ = list;
    size_t count = 0;
    complete_ = readPids(out, count) && read;
    out.resize(count);
    dropExited(out);
}

void ProcessTable::closePidfd(int pidfd) {
    if (pidfd < 0) return;
    ::close(pidfd);
    --pidfds_;
}

bool ProcessTable::readStat(int32_t pid, std::string& name, uint64_t& start) {
    return openProc() && readStatFile(dirfd(dir_), pid, name, start);
}

bool ProcessTable::openProc() {
    if (!dir_) {
        const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(dir_ = fdopendir(fd))) ::close(fd);
    }
    return dir_ != nullptr;
}

// The pids of the /proc listing into pids_; false when /proc cannot be read.
bool ProcessTable::listProc() {
    if (!openProc()) return false;
    rewinddir(dir_);
    while (const dirent* entry = readdir(dir_))
        if (const int32_t pid = parsePid(entry->d_name); pid > 0) pids_.push_back(pid);
    return true;
}

// Every process of pids_, which holds the known ones that may still run: those
// not in it are forgotten. False when one could be read but not watched, so
// that the next snapshot lists again.
bool ProcessTable::readPids(std::vector<ProcessUsage>& out, size_t& count) {
    bool complete = true;
    next_.clear();
    auto old = known_.begin();
    for (const int32_t pid : pids_) {
        for (; old != known_.end() && old->pid < pid; ++old)
            closePidfd(old->pidfd); // no longer listed: reaped
        ProcessUsage& usage = slot(out, count);
        if (old != known_.end() && old->pid == pid) {
            Known& known = *old++;
            if (readKnown(known, usage)) {
                next_.push_back(std::move(known));
                ++count;
            } else {
                closePidfd(known.pidfd);
            }
            continue;
        }
        Known fresh;
        switch (readNew(pid, usage, fresh)) {
        case Outcome::watched:
        case Outcome::ended:
            next_.push_back(std::move(fresh));
            ++count;
            break;
        case Outcome::unwatched:
            ++count;
            complete = false;
            break;
        case Outcome::gone:
            break;
        }
    }
    for (; old != known_.end(); ++old)
        closePidfd(old->pidfd);
    known_.swap(next_);
    return complete;
}

// False when the pid has no process any more.
bool ProcessTable::readKnown(Known& known, ProcessUsage& usage) {
    uint64_t cpu = 0;
    if (!readCPU(known.clock, cpu)) return false;
    if (known.ended) {
        // Reaped, or reaped and the pid given to a new process, which the
        // next listing reads as new.
        uint64_t start = 0;
        if (!readStat(known.pid, nameScratch_, start) || start != known.start) return false;
        fillUsage(usage, known.pid, known.start, known.name, cpu);
        return true;
    }
    const bool renamed =
        std::binary_search(batch_.renamed.begin(), batch_.renamed.end(), known.pid);
    uint64_t start = 0;
    if ((renamed || nameDue(snapshot_, known.firstSeen, known.pid, cpu, known.cpuAtName)) &&
        readStat(known.pid, nameScratch_, start) && start == known.start) {
        known.name.swap(nameScratch_);
        known.cpuAtName = cpu;
    }
    fillUsage(usage, known.pid, known.start, known.name, cpu);
    return true;
}

ProcessTable::Outcome ProcessTable::readNew(int32_t pid, ProcessUsage& usage, Known& into) {
    // pidfds are always close-on-exec; pidfd_open takes no O_CLOEXEC.
    int pidfd = -1;
    if (pidfds_ < budget_) {
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0)
            ++pidfds_;
        else if (errno == ESRCH || errno == EINVAL)
            return Outcome::gone; // no process, or a thread's id
    }
    // The CPU time before the name, so that a renaming after it shows as CPU
    // time the name has not seen (ProcessNames.h).
    clockid_t clock{};
    uint64_t cpu = 0, start = 0;
    if (clock_getcpuclockid(pid, &clock) != 0 || !readCPU(clock, cpu) ||
        !readStat(pid, nameScratch_, start)) {
        closePidfd(pidfd);
        return Outcome::gone;
    }
    fillUsage(usage, pid, start, nameScratch_, cpu);
    if (pidfd < 0) return Outcome::unwatched;
    if (exited(pidfd)) {
        // Ended, not yet reaped: the pid cannot be reused before it is.
        closePidfd(pidfd);
        into = Known{pid, -1, clock, start, snapshot_, cpu, nameScratch_, true};
        return Outcome::ended;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET; // once, when it exits
    event.data.u64 = static_cast<uint32_t>(pid);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
        closePidfd(pidfd);
        return Outcome::unwatched;
    }
    into = Known{pid, pidfd, clock, start, snapshot_, cpu, nameScratch_};
    return Outcome::watched;
}

// Readings of processes that exited since their pidfd was made may be
// another process's: those pids are read again as new. `out` is in pid order
// and holds every known process.
void ProcessTable::dropExited(std::vector<ProcessUsage>& out) {
    exited_.clear();
    epoll_event events[64];
    for (int ready = 64; ready == 64;) {
        ready = epoll_wait(epoll_, events, 64, 0);
        for (int i = 0; i < ready; ++i)
            exited_.push_back(static_cast<int32_t>(events[i].data.u64));
    }
    if (exited_.empty()) return;

    dropped_.clear();
    for (const int32_t pid : exited_) {
        const auto known =
            std::lower_bound(known_.begin(), known_.end(), pid,
                             [](const Known& entry, int32_t value) { return entry.pid < value; });
        const auto usage = std::lower_bound(
            out.begin(), out.end(), pid,
            [](const ProcessUsage& entry, int32_t value) { return entry.pid < value; });
        if (known == known_.end() || known->pid != pid || usage == out.end() || usage->pid != pid)
            continue;
        closePidfd(known->pidfd);
        const auto at = known_.erase(known) - known_.begin();
        Known fresh;
        switch (readNew(pid, *usage, fresh)) {
        case Outcome::watched:
        case Outcome::ended:
            known_.insert(known_.begin() + at, std::move(fresh));
            break;
        case Outcome::unwatched:
            complete_ = false;
            break;
        case Outcome::gone:
            dropped_.push_back(pid);
            break;
        }
    }
    std::erase_if(out, [this](const ProcessUsage& usage) {
        return std::find(dropped_.begin(), dropped_.end(), usage.pid) != dropped_.end();
    });
}

} // namespace platform
