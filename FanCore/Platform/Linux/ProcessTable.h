#pragma once

#include "FanCore/Platform/Linux/ProcEvents.h"
#include "FanCore/Platform/Processes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The processes of this machine, read from /proc once a snapshot, with what
/// it learnt of each kept for the next one (see Processes.cpp for the how).
class ProcessTable {
  public:
    /// The kernel's count of tasks created since boot, or absent.
    using TaskCount = std::function<std::optional<uint64_t>()>;

    struct Options {
        /// The most pidfds held at once; absent for a share of the
        /// descriptor limit.
        std::optional<size_t> pidfdBudget;
        /// The count that tells whether a process can have appeared since the
        /// last listing; absent for the kernel's own.
        TaskCount createdTasks;
        /// Whether new processes are learnt from the kernel's process events
        /// where it gives them.
        bool processEvents = true;
    };

    ProcessTable();
    explicit ProcessTable(Options options);
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    /// As readProcesses: every process that could be read, in pid order.
    void read(std::vector<ProcessUsage>& out);

    /// How the last snapshot found the processes: by the /proc listing, or
    /// from the processes it knew and those the process events told of.
    bool listed() const { return listed_; }
    /// Whether the kernel's process events tell of new processes.
    bool eventsLive() const { return events_ && events_->live(); }

  private:
    struct Known {
        int32_t pid = 0;
        int pidfd = -1;
        clockid_t clock{};
        uint64_t start = 0;
        uint64_t firstSeen = 0; // the snapshot that found it
        uint64_t cpuAtName = 0; // its CPU time, read just before its name was
        std::string name;
        // It has ended and waits to be reaped: its pidfd is closed, and its
        // stat file tells at each snapshot whether the pid is still its own.
        bool ended = false;
    };

    enum class Outcome {
        watched,   // read, and its pidfd is in the epoll set
        unwatched, // read without a pidfd: read whole at every listing
        ended,     // read, but it has ended and waits to be reaped
        gone,      // reaped before it could be read
    };

    void closePidfd(int pidfd);
    bool openProc();
    bool readStat(int32_t pid, std::string& name, uint64_t& start);
    bool listProc();
    bool readPids(std::vector<ProcessUsage>& out, size_t& count);
    bool readKnown(Known& known, ProcessUsage& usage);
    Outcome readNew(int32_t pid, ProcessUsage& usage, Known& into);
    void dropExited(std::vector<ProcessUsage>& out);

    std::mutex mutex_;
    TaskCount createdTasks_;
    std::unique_ptr<ProcEvents> events_;
    ProcEvents::Batch batch_;
    DIR* dir_ = nullptr;
    int epoll_ = -1;
    std::optional<uint64_t> listedAt_; // the created-task count before the last listing
    bool complete_ = false;            // every process of the last listing is watched
    bool listed_ = false;
    std::vector<Known> known_; // the watched processes, by pid
    std::vector<Known> next_;
    std::vector<int32_t> pids_; // this snapshot's, in order
    std::vector<int32_t> exited_;
    std::vector<int32_t> dropped_;
    size_t pidfds_ = 0;
    size_t budget_ = 0;
    uint64_t snapshot_ = 0;
    std::string nameScratch_;
};

} // namespace platform
