#pragma once

#include "FanCore/SMC/SMCKeyTable.h"
#include "vmac/Control.h"
#include "vmac/Models.h"
#include "vmac/Physics.h"

#include <array>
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

    explicit VirtualMac(const Model& model, uint64_t seed = 1, Realism realism = {});

    const Model& model() const { return model_; }

    int32_t smcOpen(uint32_t* connection);
    /// One 80-byte call of the SMC user client; `privileged` when the caller
    /// runs as root.
    int32_t smcCall(const uint8_t* request, uint8_t* reply, bool privileged);
    int32_t smcClose(uint32_t connection);

    /// Advances the model by `dt` seconds with the host's CPU busy share
    /// (0 to 1), or the load script's while one runs, and publishes the new
    /// readings into the SMC.
    void tick(double dt, double busy);

    /// Runs `script` from its first second, over and over, in place of the
    /// host's load: CPU and GPU busy follow it, and so do the CPU tick
    /// counters (cpuTicks), so the fan service sees the load that heats the
    /// chip. An empty script gives the host's load back.
    void runScript(std::vector<LoadStep> script);
    /// The CPU tick counters of the script's load (user, system, idle, nice
    /// of one CPU, 100 a second); absent while the host's load drives it.
    std::optional<std::array<uint32_t, 4>> cpuTicks() const;

    /// The thermal pressure level: pinned, or the model's.
    int pressure() const;
    /// GPU busy in percent: the script's, as set, or 0 while free.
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
    /// The script's second now; the caller holds mutex_ and a script runs.
    const LoadStep& scriptStep() const;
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
    std::vector<LoadStep> script_;
    std::vector<LoadStep> staged_; // the script being received by `load add`
    double scriptTime_ = 0;        // s since the script started
    double busyTicks_ = 0, idleTicks_ = 0;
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
