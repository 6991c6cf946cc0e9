#pragma once

#include "FanCore/Control/Backoff.h"
#include "FanCore/Control/Controller.h"
#include "FanCore/Control/Settings.h"
#include "FanCore/Control/StallGuard.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Hardware/Access.h"
#include "FanCore/Platform/MainLoop.h"
#include "FanCore/Rules/RuleSet.h"
#include "FanCore/Telemetry/AppTracker.h"
#include "FanCore/Telemetry/CPULoad.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FanController;

/// Where the service publishes: the product's fixed paths unless a test
/// gives its own.
struct ServiceOutputs {
    std::string statusPath = std::string(Status::path);
    std::string logDir = std::string(DailyLog::defaultDir);
};

/// What the service reads besides the SMC and the settings file: its clocks,
/// the machine's processes and its power source. Tests put their own in place.
struct ServiceInputs {
    Clock* clock = &Clock::system();
    std::function<std::vector<ProcSample>()> processes = AppTracker::snapshot;
    std::function<std::optional<bool>()> plugged = [] { return pluggedIn(); };
};

/// The root fan service. Once a second its loop follows the settings file,
/// reads the chip and the CPU, decides a fan percentage, steers the fans or
/// leaves them to macOS, and publishes the status file, the daily log line
/// and, when it changed, a console line. The main thread only receives stop
/// signals and power notices.
///
/// Locks: `fc.lock` guards all fan work; `state` guards `asleep` and
/// `backoff`. `state` may be taken while `fc.lock` is held, never the reverse.
class Daemon {
  public:
    Daemon(FanController& fc, std::string settingsPath, Access access,
           ServiceOutputs outputs = ServiceOutputs(), ServiceInputs inputs = ServiceInputs());
    /// Releases the fields and does nothing else; defined where Loop is complete.
    ~Daemon();

    /// Hands the fans back, prints the start lines, installs the stop and
    /// power handlers, starts the loop thread and runs the main thread's
    /// event loop. Never returns.
    [[noreturn]] void run();

    /// One second of service, at the time the clock gives when it starts;
    /// answers the seconds to sleep before the next pass. Runs on the loop
    /// thread.
    double pass();

    /// Gives the fans back to macOS; a read-only service returns only fans
    /// left in manual mode. The caller holds `fc.lock`.
    void handBack();
    void willSleep();
    void didWake();
    /// Reacts to one system power notice (message type and argument).
    void powerNotice(uint32_t messageType, uint64_t argument);

    /// What a stop does before the process ends: takes the fan lock for
    /// good, so no pass can write a fan afterwards, hands the fans back and
    /// prints `what` (as "stopped") with how the hand-back went.
    void handBackForGood(const std::string& what);

    FanController& fc;
    const std::string settingsPath;
    const Access access;

  private:
    struct Loop;

    void registerPower();
    void handleStops();
    /// Hands back for good, prints `what`'s line and ends the process.
    [[noreturn]] void end(int status, const std::string& what);
    [[noreturn]] void loop();
    Loop& loopState();
    void say(const std::string& text) const;
    void followSettingsFile(Loop& loop);
    /// The settings the fans follow this pass; a change clears the back-off.
    InForce followRules(Loop& loop, std::optional<bool> plugged, Instant wallNow, Moment now);
    bool smcAnswers();

    ServiceOutputs outputs_;
    ServiceInputs inputs_;
    std::mutex state;
    bool asleep = false;
    Backoff backoff;
    platform::MainLoop mainLoop_;
    std::unique_ptr<Loop> loop_;
};

/// `daemon --settings <path>`: starts the service on `fc`; never returns.
[[noreturn]] void daemonCommand(FanController& fc, const std::vector<std::string>& args);
