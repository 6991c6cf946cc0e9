#pragma once

#include "FanCore/Platform/Processes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The processes of this machine from one pass over the kernel's task list,
/// made by a small BPF program: a snapshot in one system call, where the
/// /proc reader makes one or more per process. It reads what the /proc
/// reader reads: the same pids, starts, CPU times and names.
///
/// The program is put together here, fitted to the running kernel from the
/// kernel's description of its types (KernelTypes), and loaded as a
/// "syscall" program that walks the tasks with the kernel's task iterator
/// (Linux 6.7 on) and leaves one entry per process in a map that this
/// process has mapped into its memory. Loading it takes root, and the first
/// pid namespace, whose pids the kernel's own are.
class TaskWalk {
  public:
    /// The walk, or null where this process or kernel cannot run it; the
    /// kernel's verdict on a refused program goes to `verifierLog`, when given.
    static std::unique_ptr<TaskWalk> open(std::string* verifierLog = nullptr);
    ~TaskWalk();
    TaskWalk(const TaskWalk&) = delete;
    TaskWalk& operator=(const TaskWalk&) = delete;

    /// As readProcesses: every process, in pid order. False, with `out`
    /// unspecified, when the walk failed or found more processes than it
    /// has room for: /proc is then the way.
    bool read(std::vector<ProcessUsage>& out);

  private:
    struct Result;

    // A kernel thread's name in /proc is longer than its short name, or says
    // what it works on: it is read there, when new and then as
    // ProcessNames.h says.
    struct KernelThread {
        int32_t pid = 0;
        uint64_t start = 0;
        uint64_t firstSeen = 0;
        uint64_t cpuAtName = 0;
        std::string name;
    };

    TaskWalk(int program, int map, const Result* result, size_t mapped);
    bool readAlone(int32_t pid, ProcessUsage& usage);
    const std::string& kernelThreadName(int32_t pid, uint64_t start, uint64_t cpu,
                                        std::string_view shortName);

    std::mutex mutex_;
    int program_;
    int map_;
    const Result* result_;
    size_t mapped_;
    int proc_ = -1;
    uint32_t self_; // this process's pid, which every walk must meet
    uint64_t snapshot_ = 0;
    std::vector<uint32_t> order_;                     // entries of the result, by pid
    std::vector<KernelThread> threads_, nextThreads_; // by pid
    size_t threadAt_ = 0;                             // in threads_, while reading
    std::string nameScratch_;
};

} // namespace platform
