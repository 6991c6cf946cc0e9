#pragma once

#include <cstdint>
#include <vector>

namespace platform {

/// The kernel's process events (the process connector): which processes
/// started and which ran a new program or renamed themselves since the last
/// look, so that the process reader need not list /proc to find them. The
/// kernel gives them only to root in the initial namespaces; elsewhere they
/// stay off, and `live()` says so.
class ProcEvents {
  public:
    /// What came since the last look.
    struct Batch {
        /// Processes (not threads) started, in the order the kernel told.
        std::vector<int32_t> started;
        /// Processes that ran a new program or took a new name.
        std::vector<int32_t> renamed;
        /// Events went missing (the queue ran full, or the events have just
        /// come on): only a listing tells which processes exist.
        bool lost = false;
    };

    /// Subscribes; whether the kernel took the subscription shows in live().
    ProcEvents();
    ~ProcEvents();
    ProcEvents(const ProcEvents&) = delete;
    ProcEvents& operator=(const ProcEvents&) = delete;

    /// Whether every process started since the subscription shows in a batch.
    bool live() const { return live_; }

    /// Every event since the last call, into `batch` (emptied first).
    void drain(Batch& batch);

  private:
    bool send(const void* operation, uint16_t size);
    void off();

    int fd_ = -1;
    uint32_t sequence_ = 0;
    bool live_ = false;
};

} // namespace platform
