#include "ventara/Fans/FanCommands.h"

#include "FanCore/Control/Status.h"
#include "FanCore/Curve/Curve.h"
#include "FanCore/Curve/Hysteresis.h"
#include "FanCore/Hardware/Access.h"
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/Text/Clock.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"

#include <csignal>
#include <exception>

namespace {

// The controller whose fans go back to automatic control when the process is
// stopped or fails; set only by `run`.
FanController* restoreOnExit = nullptr;

// The controller whose fans `set` is writing: an unexpected failure halfway
// hands them back too.
FanController* settingFans = nullptr;

// Set by the signal handler of `run`; the command's own flow acts on it.
volatile std::sig_atomic_t stopSignal = 0;

// Thrown at a safe point once a stop signal has been recorded, so the restore
// runs in the normal flow and never inside an SMC call.
struct StopRequested {};

void recordStop(int signal) {
    stopSignal = signal;
}

void throwIfStopped() {
    if (stopSignal != 0) throw StopRequested{};
}

// Sleeps `seconds` of monotonic time (an infinite interval sleeps for ever).
// With `stoppable` set, a recorded stop signal cuts the sleep short: the
// handler is installed without SA_RESTART, so it wakes the sleep.
void pause(double seconds, bool stoppable) {
    if (!pauseFor(Clock::system(), seconds, [&] { return stoppable && stopSignal != 0; }))
        throw StopRequested{};
}

// A line that cannot be written ends the command (handing the fans back when
// `run` holds them): its output is what it is for.
void print(std::string_view line) {
    if (!printLine(line)) failureExit(*outputError());
}

Access accessOf(FanController& fc) {
    return Access::decide(FanController::model(), fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                          KnownHardware::profiles());
}

void requireControl(FanController& fc) {
    const Access access = accessOf(fc);
    if (!access.canWrite()) fail("read-only: " + access.reason().value_or(""), 1);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Calls `body`, turning a hardware error into the failure exit.
template <typename Body> auto orFailureExit(Body body) {
    try {
        return body();
    } catch (const SMCError& error) {
        failureExit(error.what());
    }
}

int status(FanController& fc) {
    orFailureExit([&] { printStatus(fc); });
    return 0;
}

// printStatus, ending the command on a hardware error or lost output.
void printStatusOrExit(FanController& fc) {
    orFailureExit([&] { printStatus(fc); });
    if (const auto error = outputError()) failureExit(*error);
}

[[noreturn]] void watch(FanController& fc, double interval) {
    printStatusOrExit(fc);
    for (;;) {
        print("");
        pause(interval, false);
        printStatusOrExit(fc);
    }
}

int keys(FanController& fc, const std::vector<std::string>& args) {
    const std::string prefix = args.size() > 1 ? args[1] : "";
    for (const std::string& key : fc.smc.allKeys()) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        SMCValue value;
        try {
            value = fc.smc.read(key);
        } catch (const SMCError&) {
            printLine(key + "  unreadable");
            continue;
        }
        std::string number = "-";
        try {
            number = text::format("%.2f", fc.smc.number(key));
        } catch (const SMCError&) {
        }
        printLine(key + "  " + value.type + "  " + number + "  " + hex(value.bytes));
    }
    return 0;
}

int profile(FanController& fc) {
    const auto encoded = fc.hardwareProfile().encoded();
    if (!encoded) failureExit("cannot encode the hardware profile");
    printLine(*encoded);
    return 0;
}

int set(FanController& fc, const std::vector<std::string>& args) {
    if (args.size() < 2) fail("set needs <rpm>, max or auto", 2);
    const std::string& value = args[1];
    if (value == "auto") {
        // Handing the fans back is always allowed, even on a read-only Mac.
        fc.restoreAuto();
        printLine("fans back to auto");
        return 0;
    }
    requireControl(fc);
    const auto fans = orFailureExit([&] { return fc.fans(); });
    settingFans = &fc;
    for (const Fan& fan : fans) {
        const double wanted = value == "max" ? fan.max : text::number(value).value_or(-1);
        if (!(fan.min <= wanted && wanted <= fan.max)) {
            fail("rpm must be " + text::whole(fan.min) + "..." + text::whole(fan.max) +
                     ", max or auto",
                 2);
        }
        orFailureExit([&] { fc.setManual(fan.index, wanted); });
    }
    settingFans = nullptr;
    orFailureExit([&] { printStatus(fc); });
    return 0;
}

void installSignalRestore() {
    struct sigaction action {};
    action.sa_handler = recordStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a sleep ends at once
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A reader that goes away (`run | head`) is a failed write, handled like
    // any other failure, not a signal that ends the program with the fans held.
    std::signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void noTemperature(FanController& fc) {
    fc.restoreAuto();
    fail("no CPU temperature; fans left on auto", 1);
}

[[noreturn]] void followCurve(FanController& fc, const Curve& curve, double interval) {
    auto temp = fc.chipTemp();
    throwIfStopped();
    if (!temp) noTemperature(fc);
    Hysteresis hysteresis(2);
    for (;;) {
        const double p = curve.percentAt(*temp);
        if (hysteresis.next(p)) {
            const auto fans = orFailureExit([&] { return fc.fans(); });
            for (const Fan& fan : fans) {
                throwIfStopped();
                orFailureExit([&] { fc.setManual(fan.index, rpm(p, fan.min, fan.max)); });
            }
        }
        throwIfStopped();
        const auto fans = orFailureExit([&] { return fc.fans(); });
        std::string speeds;
        for (const Fan& fan : fans) {
            if (!speeds.empty()) speeds += "/";
            speeds += text::format("%.0f", fan.actual);
        }
        const double applied = hysteresis.last.value_or(0);
        print(text::localTime(text::now()) +
              text::format("  CPU %.1f°C  → %3.0f%%  fans ", *temp, applied) + speeds + " rpm");
        pause(interval, true);
        temp = fc.chipTemp();
        throwIfStopped();
        if (!temp) noTemperature(fc);
    }
}

int run(FanController& fc, const std::vector<std::string>& args, double interval) {
    const auto text = option("--curve", args);
    Curve curve = Curve::defaultCurve();
    if (text) {
        auto parsed = Curve::parsed(*text);
        if (auto* error = std::get_if<CurveError>(&parsed)) fail(error->what(), 2);
        curve = std::get<Curve>(parsed);
    }
    requireControl(fc);

    restoreOnExit = &fc;
    installSignalRestore();
    // The unlock retries of setManual wait through this, so a stop cuts them
    // short at a point between two SMC calls.
    fc.sleeper = [](double seconds) { pause(seconds, true); };

    std::string points;
    for (const Curve::Point& point : curve.points()) {
        if (!points.empty()) points += ",";
        points += text::whole(point.temp) + ":" + text::whole(point.pct);
    }
    print("running curve " + points + "; Ctrl-C to stop");

    try {
        followCurve(fc, curve, interval);
    } catch (const StopRequested&) {
        fc.sleeper = [](double seconds) { pause(seconds, false); };
        fc.restoreAuto();
        printLine("");
        printLine("fans back to auto");
        std::exit(0);
    }
}

} // namespace

void failureExit(const std::string& message) {
    if (restoreOnExit) {
        restoreOnExit->sleeper = [](double seconds) { pause(seconds, false); };
        restoreOnExit->restoreAuto();
    }
    fail(message, 1);
}

void unexpectedExit(const std::string& message) {
    if (settingFans && !restoreOnExit) settingFans->restoreAuto();
    failureExit(message);
}

namespace {

// The fan service's status counts while under this old, as in the menu bar.
constexpr double freshSeconds = 10;

// The commands read the SMC directly; only the rule in force comes from the
// service, and only while its status is fresh.
void printRuleInForce() {
    const auto status = Status::read(std::string(Status::path));
    if (!status || !status->rule) return;
    if (text::epochSeconds(text::now()) - text::epochSeconds(status->time) >= freshSeconds) return;
    printLine("rule: " + text::printable(*status->rule, 200) + " (mode " +
              std::string(modes::rawValue(status->mode)) + ")");
}

} // namespace

void printStatus(FanController& fc) {
    const auto temp = fc.chipTemp();
    printLine("Chip " + (temp ? text::format("%.1f°C", *temp) : std::string("n/a")));
    const Access access = accessOf(fc);
    printLine(access.canWrite() ? "control: on (" + FanController::model() + " profile)"
                                : "read-only: " + access.reason().value_or(""));
    printRuleInForce();
    const auto fans = fc.fans();
    if (fans.empty()) printLine("no fans found");
    for (const Fan& fan : fans) {
        printLine(text::format("fan %d  %5.0f rpm  (min %.0f, max %.0f)  ", fan.index, fan.actual,
                               fan.min, fan.max) +
                  (fan.manual ? "manual, target " + text::whole(fan.target) : std::string("auto")));
    }
}

HardwareFrame openHardware(const std::vector<std::string>& args) {
    // Created once and never destroyed: the service's threads use it until
    // the process ends. Held in a static so it stays reachable, which leak
    // checkers take as intended.
    static FanController* fc = nullptr;
    try {
        fc = new FanController();
    } catch (const SMCError& error) {
        failureExit(error.what());
    }
    const auto interval = text::number(option("--interval", args).value_or("2"));
    if (!interval || !(*interval >= 0.5)) fail("--interval must be a number ≥ 0.5", 2);
    return {*fc, *interval};
}

std::optional<int> fanCommand(const HardwareFrame& frame, const std::vector<std::string>& args) {
    const std::string& command = args.front();
    if (command == "status") return status(frame.fc);
    if (command == "watch") watch(frame.fc, frame.interval);
    if (command == "keys") return keys(frame.fc, args);
    if (command == "profile") return profile(frame.fc);
    if (command == "set") return set(frame.fc, args);
    if (command == "run") return run(frame.fc, args, frame.interval);
    return std::nullopt;
}
