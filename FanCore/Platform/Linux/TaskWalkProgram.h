#pragma once

#include "FanCore/Platform/Linux/KernelTypes.h"

#include <cstdint>
#include <linux/bpf.h>
#include <optional>
#include <vector>

// The task walk's BPF program (see TaskWalk.h), put together instruction by
// instruction for the running kernel.
namespace platform::walk {

/// The most processes one walk reports; a machine with more is read from /proc.
constexpr uint32_t maxProcesses = 32768;

/// The kernel thread mark of an entry's flags: its name in /proc is not its
/// short name.
constexpr uint32_t kernelThread = 1;

/// The mark of an entry whose CPU time may have missed a thread: one of the
/// process's threads ended while the walk was on its way through them.
constexpr uint32_t unsettled = 2;

/// One process, as the program leaves it.
struct Entry {
    uint32_t pid;     // the thread group's id, in the first pid namespace
    uint32_t flags;   // kernelThread, unsettled
    uint64_t cpuNs;   // time on a processor of all its threads, exited ones included
    uint64_t startNs; // its start in nanoseconds since boot, suspend included
    char name[16];    // its short name, ending at the first zero byte if any
};

/// What the program leaves in its map: the entries of one walk, in the order
/// of the kernel's task list.
struct Result {
    uint32_t count;     // entries filled
    uint32_t truncated; // 1 when there were more processes than entries
    Entry entries[maxProcesses];
};

/// Where the program finds what it reads: byte offsets in the kernel's
/// structs, and the type ids of the kernel functions it calls.
struct Layout {
    uint32_t flags;       // task_struct.flags
    uint32_t tgid;        // task_struct.tgid
    uint32_t runtime;     // task_struct.se.sum_exec_runtime
    uint32_t signal;      // task_struct.signal
    uint32_t exitedTime;  // signal_struct.sum_sched_runtime
    uint32_t exits;       // signal_struct.stats_lock's sequence
    uint32_t start;       // task_struct.start_boottime
    uint32_t name;        // task_struct.comm
    uint32_t rcuLock;     // bpf_rcu_read_lock
    uint32_t rcuUnlock;   // bpf_rcu_read_unlock
    uint32_t iterNew;     // bpf_iter_task_new
    uint32_t iterNext;    // bpf_iter_task_next
    uint32_t iterDestroy; // bpf_iter_task_destroy
};

/// The layout of the running kernel, from its type description; absent when
/// something the program needs is not there.
std::optional<Layout> layoutOf(const char* typesPath = "/sys/kernel/btf/vmlinux");

/// The program for `layout`, writing into the map `map` (an array of one
/// Result).
std::vector<bpf_insn> program(const Layout& layout, int map);

} // namespace platform::walk
