#include "ventara/Daemon.h"

#include "FanCore/Curve/Curve.h"
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"
#include "ventara/Entry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The settings file is a few hundred bytes; anything far larger is not one.
constexpr size_t settingsCap = 64 * 1024;

// User text copied into every second's record and log line is kept short.
constexpr size_t recordTextCap = 200;

std::string bounded(std::string text, size_t cap) {
    if (text.size() <= cap) return text;
    size_t cut = cap;
    // Cut before a UTF-8 continuation byte never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "…";
}

std::optional<std::string> bounded(const std::optional<std::string>& text, size_t cap) {
    if (!text) return std::nullopt;
    return bounded(*text, cap);
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t count) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, end);
}

// Modification time in nanoseconds without following a symlink; absent when
// the path cannot be examined.
std::optional<int64_t> modificationTime(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::optional<std::string> readUserFile(const std::string& path, size_t cap) {
    // O_NONBLOCK: a FIFO in place of the file must not hang the service.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {
    }, folder{};
    const bool acceptable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                            stat(folderOf(path).c_str(), &folder) == 0 &&
                            info.st_uid == folder.st_uid && info.st_size >= 0 &&
                            size_t(info.st_size) <= cap;
    std::optional<std::string> content;
    if (acceptable) {
        std::string data(cap + 1, '\0');
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        // A file that grew past the cap since fstat is refused as well.
        if (got <= cap) {
            data.resize(got);
            content = std::move(data);
        }
    }
    close(fd);
    return content;
}

// Loop state: plain values that only the loop thread touches.
struct Daemon::Loop {
    CPULoad cpu;
    ThermalPressure pressure;
    AppTracker tracker;
    Instant lastAppSample;
    StallGuard stall;
    Controller controller;
    Settings current;
    bool settingsSeen = false;
    std::optional<int64_t> lastModified = INT64_MIN; // the distant past
    std::optional<std::string> settingsNote;
    bool handedBack = true;
    std::string lastLine;
    std::string model;
};

Daemon::Daemon(FanController& controller, std::string path, Access decided, ServiceOutputs outputs)
    : fc(controller), settingsPath(std::move(path)), access(std::move(decided)),
      outputs_(std::move(outputs)) {}

Daemon::~Daemon() = default;

void Daemon::say(const std::string& text) const {
    printLine(clockNow() + "  " + text);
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

void Daemon::handleStops() {
    mainLoop_.onStopSignals([this](int) { stop(); });
}

void Daemon::stop() {
    // Kept until the process ends, so no pass can write a fan after this.
    fc.lock.lock();
    handBack();
    say("stopped: fans handed back to macOS");
    std::fflush(stdout);
    // _exit: the loop thread may still be running outside the fan lock, and
    // must not meet objects torn down by exit handlers.
    _exit(0);
}

void Daemon::run() {
    loop_ = std::make_unique<Loop>();
    loop_->model = FanController::model();
    {
        std::lock_guard fans(fc.lock);
        handBack();
    }
    say("Ventara daemon started on " + loop_->model + "; settings " + settingsPath);
    say(access.canWrite() ? "fan control on (known hardware)"
                          : "read-only: " + access.reason().value_or(""));
    handleStops();
    registerPower();
    std::thread([this] { loop(); }).detach();
    mainLoop_.run();
    std::fflush(stdout);
    _exit(0);
}

void Daemon::loop() {
    loop_->tracker.update(AppTracker::snapshot(), 1, 5);
    loop_->lastAppSample = text::now();
    for (;;) {
        double rest = 1;
        try {
            rest = pass(text::now());
        } catch (const std::exception& error) {
            // Nothing ends the loop: the next pass runs a second later.
            say(std::string("pass failed: ") + error.what());
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    }
}

void Daemon::followSettingsFile(Loop& loopState) {
    const auto modified = modificationTime(settingsPath);
    if (modified == loopState.lastModified) return;
    loopState.lastModified = modified;

    const auto content = readUserFile(settingsPath, settingsCap);
    const auto parsed = content ? Settings::parseNoted(*content) : std::nullopt;
    if (parsed) {
        if (parsed->settings != loopState.current) {
            std::lock_guard guard(state);
            backoff.reset();
        }
        loopState.current = parsed->settings;
        loopState.settingsSeen = true;
        loopState.settingsNote = parsed->note;
        if (parsed->note) say(*parsed->note);
        return;
    }
    struct stat info {};
    const bool exists = lstat(settingsPath.c_str(), &info) == 0;
    const std::string message =
        "settings file " + std::string(exists ? "unreadable" : "missing") + "; " +
        (loopState.settingsSeen ? "keeping " + std::string(modes::rawValue(loopState.current.mode))
                                : "running auto");
    say(message);
    loopState.settingsNote = message;
}

double Daemon::pass(Instant now) {
    if (!loop_) loop_ = std::make_unique<Loop>();
    Loop& loopState = *loop_;
    if (loopState.model.empty()) loopState.model = FanController::model();

    // 1. The settings file, read only when its modification time changed.
    followSettingsFile(loopState);

    // 2. The shared state at the start of the pass.
    bool sleeping;
    bool blocked;
    std::optional<Instant> blockedUntil;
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
        const Decision decision = loopState.controller.step(temp, busy, loopState.current, 1);

        // 7-8. Steer the fans, or leave them to macOS.
        const bool wanted = access.canWrite() && !sleeping && !decision.isAutomatic();
        bool handedBackNow = true;
        if (blocked) {
            if (wanted) {
                const double left = std::chrono::duration<double>(*blockedUntil - now).count();
                note = "Mac refused fan control; handed back to macOS, retrying in " +
                       text::whole(left) + "s";
            }
            if (!loopState.handedBack) handBack();
        } else if (wanted) {
            const double p = *decision.percentage();
            try {
                for (const Fan& fan : fc.fans())
                    fc.setManual(fan.index, rpm(p, fan.min, fan.max));
                std::lock_guard guard(state);
                backoff.succeeded();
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
        }
    }

    // 10. Per-app power since the previous sample.
    const Instant sampled = text::now();
    const auto apps = loopState.tracker.update(
        AppTracker::snapshot(),
        std::chrono::duration<double>(sampled - loopState.lastAppSample).count(), 5);
    loopState.lastAppSample = sampled;

    // 11. The record of this second.
    Status status(now, temp, busy, loopState.current.mode, steeredPercent,
                  loopState.controller.safety && access.canWrite(), report,
                  sleeping ? std::optional<std::string>("asleep") : note);
    status.cpuTemp = temps.cpu;
    status.gpuTemp = temps.gpu;
    status.temps = temps.all;
    status.gpu = gpuBusy();
    status.pressure = loopState.pressure.level();
    status.plugged = pluggedIn();
    status.label = bounded(loopState.current.label, recordTextCap);
    status.apps = apps;
    status.model = loopState.model;
    status.readOnly = access.reason();
    status.note = bounded(loopState.settingsNote, recordTextCap);

    // 12. Publish it.
    status.write(outputs_.statusPath);
    DailyLog(outputs_.logDir, 7).append(status.encoded(), now);

    // 13. A console line when something changed.
    std::string line = "mode " + std::string(modes::rawValue(loopState.current.mode)) + " floor " +
                       text::whole(loopState.current.floor) + " boost " +
                       (loopState.current.loadBoost ? "true" : "false");
    if (loopState.controller.safety) line += " SAFETY";
    if (note) line += " | " + firstCharacters(*note, 60);
    if (line != loopState.lastLine) {
        say(line);
        loopState.lastLine = line;
    }

    // 14. The rest of the second, at least 0.05 s.
    const double spent = std::chrono::duration<double>(text::now() - now).count();
    return std::max(1 - spent, 0.05);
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
