#include "FanCore/Platform/Linux/TaskWalk.h"

#include "FanCore/Platform/Linux/ProcFiles.h"
#include "FanCore/Platform/Linux/ProcessUsageFill.h"
#include "FanCore/Platform/Linux/TaskWalkProgram.h"
#include "FanCore/Platform/ProcessNames.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

struct TaskWalk::Result : walk::Result {};

namespace {

// PROC_PID_INIT_INO: the inode of the first pid namespace, fixed since 3.8.
constexpr ino_t firstPidNamespace = 0xEFFFFFFCU;

// The CPU time of all the threads of process `pid`, those ended included,
// as the kernel reads it for a process's CPU-time clock.
bool processCPUTime(int32_t pid, uint64_t& ns) {
    clockid_t clock{};
    timespec cpu{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &cpu) != 0) return false;
    ns = static_cast<uint64_t>(cpu.tv_sec) * 1000000000 + static_cast<uint64_t>(cpu.tv_nsec);
    return true;
}

int bpf(int command, bpf_attr& attr) {
    return static_cast<int>(syscall(SYS_bpf, command, &attr, sizeof attr));
}

uint64_t address(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// An array of one Result that this process can map.
int makeMap() {
    bpf_attr attr{};
    attr.map_type = BPF_MAP_TYPE_ARRAY;
    attr.key_size = sizeof(uint32_t);
    attr.value_size = sizeof(walk::Result);
    attr.max_entries = 1;
    attr.map_flags = BPF_F_MMAPABLE;
    std::strncpy(attr.map_name, "ventara_walk", sizeof attr.map_name - 1);
    return bpf(BPF_MAP_CREATE, attr);
}

int loadProgram(const std::vector<bpf_insn>& code, std::string* verifierLog) {
    // The kernel lends its task iterator and RCU lock to GPL-compatible
    // programs only.
    static const char license[] = "GPL";
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_SYSCALL;
    attr.prog_flags = BPF_F_SLEEPABLE;
    attr.insns = address(code.data());
    attr.insn_cnt = static_cast<uint32_t>(code.size());
    attr.license = address(license);
    std::strncpy(attr.prog_name, "ventara_walk", sizeof attr.prog_name - 1);
    const int program = bpf(BPF_PROG_LOAD, attr);
    if (program >= 0 || !verifierLog) return program;
    // Once more with the verifier's log, for whoever asked why.
    std::string log(1 << 16, '\0');
    attr.log_level = 1;
    attr.log_buf = address(log.data());
    attr.log_size = static_cast<uint32_t>(log.size());
    const int again = bpf(BPF_PROG_LOAD, attr);
    log.resize(std::strlen(log.c_str()));
    *verifierLog = std::move(log);
    return again;
}

} // namespace

std::unique_ptr<TaskWalk> TaskWalk::open(std::string* verifierLog) {
    // Only root may load the program; anyone else is spared the attempt.
    struct stat ns {};
    if (geteuid() != 0 || stat("/proc/self/ns/pid", &ns) != 0 || ns.st_ino != firstPidNamespace)
        return nullptr;
    const std::optional<walk::Layout> layout = walk::layoutOf();
    if (!layout) return nullptr;
    const int map = makeMap();
    if (map < 0) return nullptr;
    const int program = loadProgram(walk::program(*layout, map), verifierLog);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = (sizeof(Result) + page - 1) / page * page;
    void* memory = program < 0 ? MAP_FAILED : mmap(nullptr, mapped, PROT_READ, MAP_SHARED, map, 0);
    if (memory == MAP_FAILED) {
        if (program >= 0) ::close(program);
        ::close(map);
        return nullptr;
    }
    return std::unique_ptr<TaskWalk>(
        new TaskWalk(program, map, static_cast<const Result*>(memory), mapped));
}

TaskWalk::TaskWalk(int program, int map, const Result* result, size_t mapped)
    : program_(program), map_(map), result_(result), mapped_(mapped),
      proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      self_(static_cast<uint32_t>(getpid())) {}

TaskWalk::~TaskWalk() {
    munmap(const_cast<Result*>(result_), mapped_);
    ::close(program_);
    ::close(map_);
    if (proc_ >= 0) ::close(proc_);
}

bool TaskWalk::read(std::vector<ProcessUsage>& out) {
    std::lock_guard lock(mutex_);
    bpf_attr run{};
    run.test.prog_fd = static_cast<uint32_t>(program_);
    if (bpf(BPF_PROG_TEST_RUN, run) != 0 || run.test.retval != 0 || result_->truncated)
        return false;
    const walk::Entry* const entries = result_->entries;
    const uint32_t count = std::min(result_->count, walk::maxProcesses);
    order_.clear();
    bool selfSeen = false;
    for (uint32_t i = 0; i < count; ++i) {
        selfSeen = selfSeen || entries[i].pid == self_;
        if (entries[i].pid != 0) order_.push_back(i); // not the idle task
    }
    // A walk that missed this very process went wrong, whatever the kernel
    // answered: /proc is read instead.
    if (!selfSeen) return false;
    ++snapshot_;
    // A process whose leader changed while the walk passed by (an exec from
    // another thread) can be met twice: the entry with more CPU time leads.
    std::sort(order_.begin(), order_.end(), [entries](uint32_t a, uint32_t b) {
        if (entries[a].pid != entries[b].pid) return entries[a].pid < entries[b].pid;
        return entries[a].cpuNs > entries[b].cpuNs;
    });

    const uint64_t tick = nsPerClockTick();
    size_t filled = 0;
    // Some kernels keep init from BPF programs: it is then read on its own.
    if (order_.empty() || entries[order_.front()].pid != 1)
        filled += readAlone(1, slot(out, filled));
    uint32_t last = 0;
    nextThreads_.clear();
    threadAt_ = 0;
    for (const uint32_t index : order_) {
        const walk::Entry& entry = entries[index];
        if (entry.pid == last) continue;
        last = entry.pid;
        const auto pid = static_cast<int32_t>(entry.pid);
        // Whole clock ticks, as /proc gives it, so that both readers tell a
        // process by the same start.
        const uint64_t start = entry.startNs / tick * tick;
        uint64_t cpu = entry.cpuNs;
        // A thread ended while the walk went through the process: its CPU
        // time is read again, whole. One that has ended by now keeps what
        // the walk found.
        if (entry.flags & walk::unsettled) processCPUTime(pid, cpu);
        std::string_view name(entry.name, strnlen(entry.name, sizeof entry.name));
        if (entry.flags & walk::kernelThread) name = kernelThreadName(pid, start, cpu, name);
        fillUsage(slot(out, filled++), pid, start, name, cpu);
    }
    out.resize(filled);
    threads_.swap(nextThreads_);
    return true;
}

bool TaskWalk::readAlone(int32_t pid, ProcessUsage& usage) {
    uint64_t cpu = 0, start = 0;
    if (!processCPUTime(pid, cpu) || proc_ < 0 || !readStatFile(proc_, pid, nameScratch_, start))
        return false;
    fillUsage(usage, pid, start, nameScratch_, cpu);
    return true;
}

const std::string& TaskWalk::kernelThreadName(int32_t pid, uint64_t start, uint64_t cpu,
                                              std::string_view shortName) {
    while (threadAt_ < threads_.size() && threads_[threadAt_].pid < pid)
        ++threadAt_;
    KernelThread& thread = nextThreads_.emplace_back();
    if (threadAt_ < threads_.size() && threads_[threadAt_].pid == pid &&
        threads_[threadAt_].start == start) {
        thread = std::move(threads_[threadAt_]);
        if (!nameDue(snapshot_, thread.firstSeen, pid, cpu, thread.cpuAtName)) return thread.name;
    } else {
        // Not named from /proc yet: should the read below fail, it is due
        // again like a thread that ran.
        thread = KernelThread{pid, start, snapshot_, UINT64_MAX, std::string(shortName)};
    }
    uint64_t statStart = 0;
    if (proc_ >= 0 && readStatFile(proc_, pid, nameScratch_, statStart) && statStart == start) {
        thread.name.swap(nameScratch_);
        thread.cpuAtName = cpu;
    }
    return thread.name;
}

} // namespace platform
