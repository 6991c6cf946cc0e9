#pragma once

#include "FanCore/SMC/SMCKeyTable.h"
#include "vmac/Control.h"
#include "vmac/Models.h"
#include "vmac/Physics.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vmac {

class HostLoad;

/// One simulated Mac: its SMC key table, its thermal model and the faults a
/// test put into it. The SMC's calls and the physics steps take turns under
/// one lock, as the real SMC handles one command at a time, so a client never
/// sees a step half written. Thread-safe.
class VirtualMac {
  public:
    /// The status of a write by a process without root rights
    /// (kIOReturnNotPrivileged): as on a Mac, anyone may read the SMC but only
    /// root may write to it.
    static constexpr int32_t notPrivileged = int32_t(0xE00002C1);
    /// The SMC's answer to a refused write: a mode write on a Mac with "Ftst"
    /// before the fan test flag is set, and every write while writes are
    /// refused.
    static constexpr uint8_t refusedWrite = 0x86;

    explicit VirtualMac(const Model& model, uint64_t seed = 1);

    const Model& model() const { return model_; }

    int32_t smcOpen(uint32_t* connection);
    /// One 80-byte call of the SMC user client; `privileged` when the caller
    /// runs as root.
    int32_t smcCall(const uint8_t* request, uint8_t* reply, bool privileged);
    int32_t smcClose(uint32_t connection);

    /// Advances the model by `dt` seconds with the host's CPU busy share
    /// (0 to 1) and publishes the new readings into the SMC.
    void tick(double dt, double busy);

    /// The thermal pressure level: pinned, or the model's.
    int pressure() const;
    /// GPU busy in percent: as set, 0 while free.
    double gpuBusy() const;
    /// The providing power source's type text; absent when unknown.
    std::optional<std::string> powerSource() const;

    /// Applies a command (all but sleep and wake, which the server carries
    /// out); answers whether it was accepted and the one-line reply.
    std::pair<bool, std::string> apply(const Command& command);

    /// A key's current value (tests, the log).
    std::optional<double> number(std::string_view key) const;
    double hottest() const;

  private:
    std::vector<FanCommand> fanCommands() const;
    void publish(const std::vector<FanCommand>& commands);

    const Model& model_;
    mutable std::mutex mutex_;
    SMCKeyTable table_;
    Physics physics_;
    std::optional<double> pinnedTemp_;
    std::optional<int> pinnedPressure_;
    std::optional<double> gpu_;
    PowerSource power_ = PowerSource::ac;
    std::vector<bool> stalled_;
    uint8_t fanTest_ = 0; // the "Ftst" value, kept by the write hook
    double uptime_ = 0;
};

/// Steps a virtual Mac ten times a second with the host's real CPU load,
/// from construction to destruction.
class Ticker {
  public:
    Ticker(VirtualMac& mac, HostLoad& load);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    void run();

    VirtualMac& mac_;
    HostLoad& load_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vmac
