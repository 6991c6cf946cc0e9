#pragma once

#include "FanCore/Control/Backoff.h"
#include "FanCore/Control/Controller.h"
#include "FanCore/Control/Settings.h"
#include "FanCore/Control/StallGuard.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Hardware/Access.h"
#include "FanCore/Platform/MainLoop.h"
#include "FanCore/Telemetry/AppTracker.h"
#include "FanCore/Telemetry/CPULoad.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Time.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FanController;

/// The root fan service. Once a second its loop follows the settings file,
/// reads the chip and the CPU, decides a fan percentage, steers the fans or
/// leaves them to macOS, and publishes the status file, the daily log line
/// and, when it changed, a console line. The main thread only receives stop
/// signals and power notices.
///
/// Locks: `fc.lock` guards all fan work; `state` guards `asleep` and
/// `backoff`. `state` may be taken while `fc.lock` is held, never the reverse.
/// Where the service publishes: the product's fixed paths unless a test
/// gives its own.
struct ServiceOutputs {
    std::string statusPath = std::string(Status::path);
    std::string logDir = std::string(DailyLog::defaultDir);
};

class Daemon {
  public:
    Daemon(FanController& fc, std::string settingsPath, Access access,
           ServiceOutputs outputs = ServiceOutputs());
    /// Releases the fields and does nothing else; defined where Loop is complete.
    ~Daemon();

    /// Hands the fans back, prints the start lines, installs the stop and
    /// power handlers, starts the loop thread and runs the main thread's
    /// event loop. Never returns.
    [[noreturn]] void run();

    /// One second of service at `now`; answers the seconds to sleep before
    /// the next pass. Runs on the loop thread.
    double pass(Instant now);

    /// Gives the fans back to macOS; a read-only service returns only fans
    /// left in manual mode. The caller holds `fc.lock`.
    void handBack();
    void willSleep();
    void didWake();
    /// Reacts to one system power notice (message type and argument).
    void powerNotice(uint32_t messageType, uint64_t argument);

    FanController& fc;
    const std::string settingsPath;
    const Access access;

  private:
    struct Loop;

    void registerPower();
    void handleStops();
    [[noreturn]] void stop();
    [[noreturn]] void loop();
    void say(const std::string& text) const;
    void followSettingsFile(Loop& loop);

    ServiceOutputs outputs_;
    std::mutex state;
    bool asleep = false;
    Backoff backoff;
    platform::MainLoop mainLoop_;
    std::unique_ptr<Loop> loop_;
};

/// `daemon --settings <path>`: starts the service on `fc`; never returns.
[[noreturn]] void daemonCommand(FanController& fc, const std::vector<std::string>& args);

/// Reads a settings file the way a root process must read a file that an
/// ordinary user controls: no symlink is followed, and only a regular file
/// with one link, owned by the owner of its folder and at most `cap` bytes
/// long, is read. Absent otherwise.
std::optional<std::string> readUserFile(const std::string& path, size_t cap);
