#include "ventara/Service/Daemon.h"

#include "FanCore/Curve/Curve.h"
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/Platform/UserFile.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <unistd.h>

namespace {

// The settings file is a few hundred bytes; anything far larger is not one.
constexpr size_t settingsCap = 64 * 1024;

// User text copied into every second's record and log line, or printed, is
// kept short.
constexpr size_t userTextCap = 200;

// How often a settings file that could not be read is tried again, whatever
// its modification time: a change of its rights or owner leaves that time
// as it was.
constexpr double settingsRetrySeconds = 5;

std::optional<std::string> bounded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::bounded(*text, userTextCap);
}

} // namespace

// Loop state: plain values that only the loop thread touches.
struct Daemon::Loop {
    CPULoad cpu;
    ThermalPressure pressure;
    AppTracker tracker;
    // When the last process snapshot began; absent until the tracker is primed.
    std::optional<Moment> lastSnapshot;
    StallGuard stall;
    Controller controller;
    Settings current;
    // The rules of the current settings, read with them, and when the
    // programs they name were last seen.
    RuleSet rules;
    ProgramHold programs;
    // The settings the fans followed in the last pass.
    Settings inForce;
    bool settingsSeen = false;
    std::optional<int64_t> lastModified = INT64_MIN; // the distant past
    // The last read of a file that was there failed, and when it was made.
    bool settingsUnreadable = false;
    Moment settingsReadAt{};
    std::optional<std::string> settingsNote;
    bool handedBack = true;
    std::string lastLine;
    std::string model = FanController::model();
};

Daemon::Daemon(FanController& controller, std::string path, Access decided, ServiceOutputs outputs,
               ServiceInputs inputs)
    : fc(controller), settingsPath(std::move(path)), access(std::move(decided)),
      outputs_(std::move(outputs)), inputs_(std::move(inputs)) {}

Daemon::~Daemon() = default;

void Daemon::say(const std::string& text) const {
    // Nothing to do when the line cannot be written (a service manager that
    // closed the output): the service goes on.
    printLine(text::localDateTime(inputs_.clock->wall()) + "  " + text);
}

void Daemon::handBack() {
    if (!access.canWrite()) {
        std::vector<Fan> fans;
        try {
            fans = fc.fans();
        } catch (const SMCError&) {
        }
        if (std::none_of(fans.begin(), fans.end(), [](const Fan& fan) { return fan.manual; }))
            return;
    }
    fc.restoreAuto();
}

void Daemon::willSleep() {
    // `asleep` is set before the hand-back, and the loop reads it again once
    // it holds the fan lock: a pass that started before the notice and waits
    // for the lock must not take the fans back after this hand-back.
    {
        std::lock_guard guard(state);
        asleep = true;
    }
    {
        std::lock_guard fans(fc.lock);
        handBack();
    }
    say("sleep: fans handed back to macOS");
}

void Daemon::didWake() {
    {
        std::lock_guard guard(state);
        asleep = false;
        backoff.reset();
    }
    say("wake: taking control again");
}

void Daemon::powerNotice(uint32_t messageType, uint64_t argument) {
    switch (messageType) {
    case 0xE0000270: // may the system sleep?
        mainLoop_.allowPowerChange(argument);
        break;
    case 0xE0000280: // the system will sleep
        willSleep();
        mainLoop_.allowPowerChange(argument);
        break;
    case 0xE0000300: // the system has powered on
    case 0xE0000310:
        didWake();
        break;
    default:
        break;
    }
}

void Daemon::registerPower() {
    if (!mainLoop_.registerPower(
            [this](uint32_t type, uint64_t argument) { powerNotice(type, argument); })) {
        say("warning: no sleep/wake notifications; control is re-asserted each second instead");
    }
}

bool Daemon::smcAnswers() {
    try {
        fc.smc.read("FNum");
        return true;
    } catch (const SMCError& error) {
        return error.code() != platform::notResponding;
    }
}

void Daemon::handBackForGood(const std::string& what) {
    fc.lock.lock();
    handBack();
    say(what + (smcAnswers() ? ": fans handed back to macOS"
                             : ": the SMC does not answer; fans not handed back"));
}

void Daemon::end(int status, const std::string& what) {
    handBackForGood(what);
    std::fflush(stdout);
    // _exit: the loop thread may still be running outside the fan lock, and
    // must not meet objects torn down by exit handlers.
    _exit(status);
}

void Daemon::handleStops() {
    mainLoop_.onStopSignals([this](int) { end(0, "stopped"); });
}

Daemon::Loop& Daemon::loopState() {
    if (!loop_) loop_ = std::make_unique<Loop>();
    return *loop_;
}

void Daemon::run() {
    // A closed output (a service manager that went away) only loses console
    // lines; it must not end the service with the fans held.
    std::signal(SIGPIPE, SIG_IGN);
    // A log file at its size limit fails the write instead of ending the
    // service; the daily log then cuts back the torn line.
    std::signal(SIGXFSZ, SIG_IGN);
    Loop& loopState = this->loopState();
    {
        std::lock_guard fans(fc.lock);
        handBack();
    }
    say("Ventara daemon started on " + text::printable(loopState.model, userTextCap) +
        "; settings " + text::printable(settingsPath, settingsCap));
    say(access.canWrite() ? "fan control on (known hardware)"
                          : "read-only: " + access.reason().value_or(""));
    handleStops();
    registerPower();
    std::thread([this] { loop(); }).detach();
    try {
        mainLoop_.run();
    } catch (const std::exception& error) {
        end(1, "stopped after an unexpected error (" + text::printable(error.what(), userTextCap) +
                   ")");
    }
    // The event loop ended (it should not): the fans still go back first.
    end(0, "stopped");
}

void Daemon::loop() {
    for (;;) {
        double rest = 1;
        try {
            rest = pass();
        } catch (const std::exception& error) {
            // Nothing ends the loop: the next pass runs a second later.
            say("pass failed: " + text::printable(error.what(), userTextCap));
        } catch (...) {
            say("pass failed");
        }
        pauseFor(*inputs_.clock, rest, nullptr);
    }
}

void Daemon::followSettingsFile(Loop& loopState) {
    // Looked at and read with no more rights than the user who owns the
    // settings folder: the service learns nothing that user could not.
    const auto seen = platform::UserFile::look(settingsPath);
    const Moment now = inputs_.clock->steady();
    const bool changed = seen.modified != loopState.lastModified;
    const bool retry = loopState.settingsUnreadable &&
                       secondsBetween(loopState.settingsReadAt, now) >= settingsRetrySeconds;
    if (!changed && !retry) return;
    loopState.lastModified = seen.modified;
    loopState.settingsReadAt = now;

    const auto content = seen.state == platform::UserFile::State::present
                             ? platform::UserFile::read(settingsPath, settingsCap)
                             : std::nullopt;
    const auto parsed = content ? Settings::parseNoted(*content) : std::nullopt;
    const bool exists = seen.state != platform::UserFile::State::missing;
    loopState.settingsUnreadable = !parsed && exists;
    if (parsed) {
        loopState.current = parsed->settings;
        loopState.settingsSeen = true;
        loopState.settingsNote = parsed->note;
        if (parsed->note) say(text::printable(*parsed->note, userTextCap));
        loopState.rules = RuleSet::of(loopState.current);
        loopState.programs.watch(loopState.rules.programs());
        // Each skipped rule is said once and joins the settings note; the
        // notes hold user text already bounded and escaped.
        for (const std::string& ruleNote : loopState.rules.notes) {
            say(text::bounded(ruleNote, userTextCap));
            loopState.settingsNote =
                (loopState.settingsNote ? *loopState.settingsNote + "; " : "") + ruleNote;
        }
        return;
    }
    const std::string message =
        "settings file " + std::string(exists ? "unreadable" : "missing") + "; " +
        (loopState.settingsSeen ? "keeping " + std::string(modes::rawValue(loopState.current.mode))
                                : "running auto");
    // Each problem is told once, not at every try.
    if (changed || message != loopState.settingsNote) say(message);
    loopState.settingsNote = message;
}

InForce Daemon::followRules(Loop& loopState, std::optional<bool> plugged, Instant wallNow,
                            Moment now) {
    const RuleSet& rules = loopState.rules;
    const RuleReadings readings{plugged, rules.readsClock() ? LocalTime::of(wallNow) : LocalTime{},
                                &loopState.programs, now};
    InForce in = rules.inForce(loopState.current, readings);
    // As for a change of the file: other settings get a fresh back-off.
    if (in.settings != loopState.inForce) {
        std::lock_guard guard(state);
        backoff.reset();
        loopState.inForce = in.settings;
    }
    return in;
}

double Daemon::pass() {
    Clock& clock = *inputs_.clock;
    Loop& loopState = this->loopState();
    if (!loopState.lastSnapshot) {
        // Primed once, at once: its result is a first sample, not a report.
        loopState.lastSnapshot = clock.steady();
        loopState.tracker.update(inputs_.processes(), 1, 5);
    }
    // Records are dated by the wall clock; every span is measured on the
    // monotonic one, so a wall clock set back or forward changes no rhythm.
    const Instant wallNow = clock.wall();
    const Moment now = clock.steady();

    // 1. The settings file, read only when its modification time changed,
    // and the settings in force: the first rule that holds for this power
    // source, this local time and the programs of the last snapshot.
    followSettingsFile(loopState);
    const std::optional<bool> plugged = inputs_.plugged();
    const InForce inForce = followRules(loopState, plugged, wallNow, now);
    const Settings& settings = inForce.settings;

    // 2. The shared state at the start of the pass.
    bool sleeping;
    bool blocked;
    std::optional<Moment> blockedUntil;
    {
        std::lock_guard guard(state);
        sleeping = asleep;
        blocked = backoff.blocked(now);
        blockedUntil = backoff.until;
    }

    std::optional<std::string> note;
    std::optional<double> steeredPercent;
    std::vector<Status::FanInfo> report;
    FanController::ChipTemps temps;
    std::optional<double> temp;
    double busy;
    {
        // 3. All fan work of the pass under the fan lock.
        std::lock_guard fans(fc.lock);
        {
            // A sleep notice that came while this pass waited for the lock.
            std::lock_guard guard(state);
            sleeping = sleeping || asleep;
        }

        // 4-6. Temperatures, load and the controller's decision, every second.
        temps = fc.chipTemps();
        if (temps.cpu && temps.gpu) {
            temp = std::max(*temps.cpu, *temps.gpu);
        } else {
            temp = temps.cpu ? temps.cpu : temps.gpu;
        }
        busy = loopState.cpu.sample();
        const Decision decision = loopState.controller.step(temp, busy, settings, 1);

        // 7-8. Steer the fans, or leave them to macOS.
        const bool wanted = access.canWrite() && !sleeping && !decision.isAutomatic();
        bool handedBackNow = true;
        if (blocked) {
            if (wanted) {
                note = "Mac refused fan control; handed back to macOS, retrying in " +
                       text::whole(secondsBetween(now, *blockedUntil)) + "s";
            }
            if (!loopState.handedBack) handBack();
        } else if (wanted) {
            const double p = *decision.percentage();
            try {
                for (const Fan& fan : fc.fans())
                    fc.setManual(fan.index, rpm(p, fan.min, fan.max));
                handedBackNow = false;
                steeredPercent = p;
            } catch (const SMCError& error) {
                handBack();
                loopState.controller = Controller();
                std::optional<double> delay;
                {
                    std::lock_guard guard(state);
                    delay = backoff.failed(now);
                }
                note = delay
                           ? "Mac refused fan control (" + std::string(error.what()) +
                                 "); handed back to macOS, retrying in " + text::whole(*delay) + "s"
                           : "fan write failed (" + std::string(error.what()) + "); retrying";
            }
        } else if (!loopState.handedBack) {
            handBack();
        }

        // 9. What the fans do now, and whether they follow.
        std::vector<Fan> fansNow;
        try {
            fansNow = fc.fans();
        } catch (const SMCError&) {
        }
        std::vector<StallGuard::Fan> watched;
        for (size_t i = 0; i < fansNow.size(); ++i) {
            const Fan& fan = fansNow[i];
            const auto target = fan.manual ? std::optional<double>(fan.target) : std::nullopt;
            report.emplace_back(fan.actual, fan.min, fan.max, target);
            watched.push_back({int(i), fan.actual, fan.min, target});
        }
        if (handedBackNow) {
            loopState.stall.reset();
            loopState.handedBack = true;
        } else if (const auto messages = loopState.stall.check(watched, now); !messages.empty()) {
            handBack();
            loopState.controller = Controller();
            loopState.stall.reset();
            std::optional<double> delay;
            {
                std::lock_guard guard(state);
                delay = backoff.failed(now);
            }
            std::string joined;
            for (const std::string& message : messages)
                joined += (joined.empty() ? "" : "; ") + message;
            joined += "; handed back to macOS";
            if (delay && *delay > 0) joined += ", retrying in " + text::whole(*delay) + "s";
            note = joined;
            steeredPercent.reset();
            loopState.handedBack = true;
        } else {
            loopState.handedBack = false;
            // Only a second of real control clears the back-off: every write
            // went through and no fan is being watched as not following, so
            // a fan that stalls again and again comes to be blocked.
            if (loopState.stall.since.empty()) {
                std::lock_guard guard(state);
                backoff.succeeded();
            }
        }
    }

    // 10. Per-app power over the span the counters cover: every process of
    // this snapshot was read between the start of the previous one and the
    // end of this one, so no program shows more than the processors can give.
    const Moment snapshotStart = clock.steady();
    const auto processes = inputs_.processes();
    const auto apps = loopState.tracker.update(
        processes, secondsBetween(*loopState.lastSnapshot, clock.steady()), 5);
    loopState.lastSnapshot = snapshotStart;
    loopState.programs.saw(processes, snapshotStart);

    // 11. The record of this second.
    Status status(wallNow, temp, busy, settings.mode, steeredPercent,
                  loopState.controller.safety && access.canWrite(), report,
                  sleeping ? std::optional<std::string>("asleep") : note);
    status.cpuTemp = temps.cpu;
    status.gpuTemp = temps.gpu;
    status.temps = std::move(temps.all);
    status.gpu = gpuBusy();
    status.pressure = loopState.pressure.level();
    status.plugged = plugged;
    status.label = bounded(loopState.current.label);
    status.apps = apps;
    status.model = loopState.model;
    status.readOnly = access.reason();
    status.note = bounded(loopState.settingsNote);
    status.rule = bounded(inForce.rule);

    // 12. Publish it, encoded once for the file and the log.
    const std::string encoded = status.encoded();
    Status::writeEncoded(outputs_.statusPath, encoded);
    DailyLog(outputs_.logDir, 7).append(encoded, wallNow);

    // 13. A console line when something changed.
    std::string line = "mode " + std::string(modes::rawValue(settings.mode)) + " floor " +
                       text::whole(settings.floor) + " boost " +
                       (settings.loadBoost ? "true" : "false");
    if (inForce.rule) line += " (" + *bounded(inForce.rule) + ")";
    if (loopState.controller.safety) line += " SAFETY";
    if (note) line += " | " + text::printable(text::firstCharacters(*note, 60), userTextCap);
    if (line != loopState.lastLine) {
        say(line);
        loopState.lastLine = line;
    }

    // 14. The rest of the second, at least 0.05 s.
    return std::max(1 - secondsBetween(now, clock.steady()), 0.05);
}

void daemonCommand(FanController& fc, const std::vector<std::string>& args) {
    const auto path = option("--settings", args);
    if (!path) fail("daemon needs --settings <path>", 2);
    const Access access =
        Access::decide(FanController::model(), fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                       KnownHardware::profiles());
    static Daemon* daemon = new Daemon(fc, *path, access);
    daemon->run();
}
