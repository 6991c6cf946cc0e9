#pragma once

#include "FanCore/Platform/Threads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

/// The heat test's load: worker threads that each run fc_work_cpu or
/// fc_work_mem and count the units of work they finish. One per run: made,
/// started once, stopped once. The thread that samples beside it keeps its
/// deadlines after platform::setTimekeeperPriority(), called once before.
class Workload {
  public:
    /// The kinds of load, in their fixed order.
    static constexpr std::array<std::string_view, 3> kinds = {"cpu", "half", "mem"};

    /// Workers for `kind` on a machine with `processors` processors: all of
    /// them for "cpu" (and any unknown kind), half of them (at least 1) for
    /// "half" and "mem".
    static int threadsFor(std::string_view kind, int processors);

    /// A stopped workload of threadsFor(kind, processors) workers, every
    /// counter at 0. Starts nothing.
    explicit Workload(std::string kind, int processors = platform::activeProcessors());
    /// Stops the workers that still run.
    ~Workload();
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    /// Clears the stop flag and starts the workers, each at the workers'
    /// priority (platform::setWorkerPriority): fc_work_mem for "mem",
    /// fc_work_cpu otherwise. When the system refuses a thread, the ones
    /// already started go on alone: live() tells how many run. Does nothing
    /// while workers run.
    void start();

    /// Sets the stop flag and waits for every worker to end, which each does
    /// within one unit of work. The counters keep their values.
    void stop();

    /// Worker i's counter; it sits alone in its 128-byte slot.
    const std::atomic<uint64_t>& count(int i) const { return slots_[i].value; }

    /// The sum of all counters, read while the workers run.
    uint64_t total() const;

    /// The number of workers running.
    size_t live() const { return live_.size(); }

    const std::string kind;
    const int threads;
    /// The sum of the counters at the runner's previous reading.
    uint64_t lastTotal = 0;

  private:
    // One slot per cache-line pair, so that no two workers, and no worker
    // and the shared flag, ever write the same line (neighbouring lines are
    // fetched together on many processors).
    struct alignas(128) CounterSlot {
        std::atomic<uint64_t> value{0};
    };
    struct alignas(128) FlagSlot {
        std::atomic<int32_t> value{0};
    };
    static_assert(sizeof(CounterSlot) == 128 && sizeof(FlagSlot) == 128);

    FlagSlot stop_;
    std::unique_ptr<CounterSlot[]> slots_;
    std::vector<std::thread> live_;
};

/// Integer work until `*stop` is non-zero: a xorshift-multiply chain whose
/// state starts from the counter's address, adding 1 to `*count` after every
/// 4096 rounds. The flag is read between units only.
void fc_work_cpu(const std::atomic<int32_t>* stop, std::atomic<uint64_t>* count);

/// Memory traffic until `*stop` is non-zero: passes of 16,384 read-modify-
/// writes with a 64-byte stride over a zeroed 64 MiB buffer of its own,
/// adding 1 to `*count` after each pass. Returns at once, counting nothing,
/// when the buffer cannot be had.
void fc_work_mem(const std::atomic<int32_t>* stop, std::atomic<uint64_t>* count);
