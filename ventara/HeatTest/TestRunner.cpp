#include "ventara/HeatTest/TestRunner.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Hardware/FanController.h"
#include "FanCore/HeatTest/Context.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/Metrics.h"
#include "FanCore/HeatTest/Plan.h"
#include "FanCore/HeatTest/RunTrace.h"
#include "FanCore/Platform/Machine.h"
#include "FanCore/Platform/Threads.h"
#include "FanCore/Rules/RuleSet.h"
#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"
#include "ventara/HeatTest/GiveBack.h"
#include "ventara/HeatTest/Outputs.h"
#include "ventara/HeatTest/Pace.h"
#include "ventara/HeatTest/Progress.h"
#include "ventara/HeatTest/SettingsLoan.h"
#include "ventara/HeatTest/Workload.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

// A status file is a few kilobytes; anything much larger is not one.
constexpr size_t maxStatusBytes = size_t{1} << 20;
// Seconds within which a record counts as fresh.
constexpr double freshFor = 5;
// The longest service text put on a console line.
constexpr size_t serviceTextCap = 200;

// "yyyy-MM-dd_HHmmss" in local time, the name of a results folder.
std::string folderName(Instant t) {
    std::string name = text::localDateTime(t); // yyyy-MM-dd HH:mm:ss
    name[10] = '_';
    std::erase(name, ':');
    return name;
}

} // namespace

TestInputs TestInputs::standard() {
    return TestInputs{&Clock::system(), [] { return pluggedIn(); }, FanController::model};
}

TestRunner::TestRunner(TestOptions options, TestPlaces places, TestInputs inputs,
                       std::shared_ptr<TestConsole> console)
    : o(std::move(options)), settingsFile(Ventara::settingsPath(places.home)),
      outDir(Ventara::testsDir(places.home) + "/" + folderName(inputs.clock->wall())),
      places_(std::move(places)), inputs_(std::move(inputs)), clock_(*inputs_.clock),
      console_(std::move(console)) {}

void TestRunner::say(const std::string& message) {
    show(text::localTime(clock_.wall()) + "  " + message);
}

void TestRunner::show(const std::string& message) {
    if (!console_->print(message)) outputLost();
}

void TestRunner::outputLost() {
    // Nobody reads the console any more (a closed pipe): the test ends, and
    // the user's settings go back first.
    fail(GiveBack::endLoan(outputError().value_or("cannot write to standard output")), 1);
}

void TestRunner::check(const std::string& path, std::error_code error) {
    if (!error || std::find(notWritten_.begin(), notWritten_.end(), path) != notWritten_.end())
        return;
    notWritten_.push_back(path);
    say(notWritten(path, error.message()));
}

bool TestRunner::takenBack() {
    if (!takenBack_) {
        if (SettingsLoan* loan = SettingsLoan::active()) takenBack_ = loan->takenBack();
    }
    return takenBack_;
}

std::optional<Status> TestRunner::status() {
    // Bounded, and never waiting on a FIFO put in its place.
    const auto data = files::readBounded(places_.statusFile, maxStatusBytes);
    auto record = data ? Status::decode(*data) : std::nullopt;
    if (!record) return std::nullopt;
    const Moment now = clock_.steady();
    if (record->time != lastRecordTime_) {
        lastRecordTime_ = record->time;
        lastRecordSeen_ = now;
    }
    const double age = std::chrono::duration<double>(clock_.wall() - record->time).count();
    if (!(age < freshFor) || !record->temp) return std::nullopt;
    if (!(secondsBetween(lastRecordSeen_, now) < freshFor)) return std::nullopt;
    return record;
}

std::optional<TestSample> TestRunner::sample(std::string phase, double t, double ops) {
    const auto s = status();
    if (!s) return std::nullopt;
    // A second the service spent on other settings (the run before, or
    // another program's) is not this run's, as a stale one is not.
    if (runLabel_ && s->label != runLabel_) return std::nullopt;
    return HeatTest::sampleOf(*s, std::move(phase), t, ops);
}

std::error_code TestRunner::apply(const RunSpec& spec) {
    SettingsLoan* loan = SettingsLoan::active();
    if (!loan) return {};
    Settings settings; // load boost on, the default custom curve
    if (loan->original()) {
        if (const auto saved = Settings::parseNoted(*loan->original())) settings = saved->settings;
    }
    // The rules stay in the file: the label suspends them while the test runs.
    nlohmann::json kept = std::move(settings.kept);
    settings = Settings(spec.mode, spec.floor, settings.loadBoost, settings.customCurve);
    settings.kept = std::move(kept);
    settings.label = spec.label();
    runLabel_ = settings.label;
    return loan->write(settings.encoded());
}

std::error_code TestRunner::appendFile(const std::string& path, std::string_view text) {
    return files::append(path, text);
}

TestRunner::Load
TestRunner::load(const std::string& kind,
                 const std::function<void(long second, const std::optional<TestSample>&)>& each) {
    // The sampler keeps its deadlines while the workers hold every processor.
    platform::setTimekeeperPriority();
    Load out;
    Workload workload(kind);
    out.start = clock_.wall();
    const Pace pace(clock_);
    workload.start();
    workload.lastTotal = workload.total();
    for (long second = 1; second <= o.seconds; ++second) {
        out.lateness.push_back(pace.waitUntil(second));
        if (takenBack()) break;
        const uint64_t total = workload.total();
        const double ops = static_cast<double>(total - workload.lastTotal) / 1000;
        workload.lastTotal = total;
        auto x = sample("load", static_cast<double>(second), ops);
        if (each) each(second, x);
        if (x) out.samples.push_back(std::move(*x));
    }
    // Each worker ends within one unit of work: waiting for them all takes
    // far less than a second, and the cool-down starts with the load gone.
    workload.stop();
    return out;
}

int TestRunner::run() {
    if (platform::realUserIsRoot())
        fail("run without sudo, as yourself (the fan service applies the settings)", 2);
    if (places_.home.empty()) fail("no home folder: HOME is not set and the user has none", 1);
    // From here every way out of the program gives back what it borrowed,
    // once it borrows anything.
    GiveBack::onEveryWayOut(console_);
    // One test at a time, from before anything is read to the process's
    // end: a second one would save the first one's settings as the user's.
    DiskFileSystem().createDirectories(std::filesystem::path(settingsFile).parent_path().string());
    const auto lock = HeatTestLoan::lock(settingsFile);
    if (!lock.taken && lock.holder) {
        fail("another heat test is running (pid " + std::to_string(*lock.holder) +
                 "); wait for it to end or stop it",
             1);
    }
    if (!lock.taken) {
        fail("cannot lock " + text::printable(HeatTestLoan::lockPath(settingsFile)) + " (" +
                 lock.error +
                 "), the lock that keeps a second heat test from running beside this one",
             1);
    }
    const auto first = status();
    if (!first) {
        fail("fan service not running or status stale (/var/run/ventara.json); install it: sudo "
             "scripts/install-daemon.sh",
             1);
    }
    // What a test that died left behind is the user's, not what the file
    // holds now.
    if (const auto recovery = HeatTestLoan::recover(settingsFile)) {
        if (recovery->failed) fail(recovery->message, 1);
        show(recovery->message);
    }
    if (first->readOnly) {
        show("note: read-only on this Mac (" + text::printable(*first->readOnly, serviceTextCap) +
             "); modes are logged but macOS drives the fans");
    }
    if (!first->pressure) {
        show("note: the installed fan service is older than v3; reinstall for pressure and "
             "per-app data");
    }
    // Without a settings file the service ran auto with the defaults, which
    // is what the test leaves there for it.
    const auto saved = SettingsLoan::begin(settingsFile, Settings().encoded());
    if (saved.error) {
        fail("cannot keep a copy of " + text::printable(settingsFile) + " (" + *saved.error +
                 "), so the test could not put your settings back; make it a readable file or "
                 "move it away",
             1);
    }
    if (saved.keepError) {
        fail("cannot keep a copy of your settings in " +
                 text::printable(HeatTestLoan::keptPath(settingsFile)) + " (" + *saved.keepError +
                 "), so the test changes nothing",
             1);
    }
    if (saved.original) {
        const auto own = Settings::parse(*saved.original);
        if (own && RuleSet::anyIn(*own))
            show(
                "note: your rules are suspended while the test runs; it measures its own settings");
    }
    return execute(*first);
}

int TestRunner::execute(const Status& first) {
    std::error_code folderError;
    std::filesystem::create_directories(outDir, folderError);
    check(outDir, folderError);
    const auto plan = HeatTest::plan(o.workloads, o.modes, o.floors, o.repeats, o.seed);
    const int n = static_cast<int>(plan.size());
    say("heat test: " + std::to_string(n) + " runs x " + std::to_string(o.seconds) +
        " s (+ idle wait and cool-down, ~" +
        text::whole((o.seconds + 60.0) * static_cast<double>(n) / 60) + "+ min); seed " +
        std::to_string(o.seed));
    say("results: " + outDir);

    const Instant testStart = clock_.wall();
    const std::string samplesFile = outDir + "/samples.csv", runsFile = outDir + "/runs.jsonl";
    check(samplesFile, files::replace(samplesFile, std::string(HeatTest::samplesHeader) + "\n"));
    check(runsFile, files::replace(runsFile, ""));
    // Written now too, so that the report of a test stopped halfway names
    // its seed, its load length and this Mac; the end writes it again.
    const HeatTest::Context context{testStart, inputs_.model ? inputs_.model() : "", o.room, o.seed,
                                    o.seconds};
    const std::string contextFile = outDir + "/context.json";
    check(contextFile, files::replace(contextFile, HeatTest::contextJson(context)));

    std::vector<RunResult> results;
    std::vector<TestSample> allSamples;
    std::vector<HeatTest::RunTrace> traces;
    Progress::TimeLeft timeLeft(n, o.seconds, o.idleMax, o.coolMax);
    // Set when a run's settings could not be written: the test stops there.
    bool applyFailed = false;
    for (int i = 1; i <= n && !takenBack_ && !applyFailed; ++i) {
        const RunSpec& spec = plan[static_cast<size_t>(i) - 1];
        const auto progress = [&](Progress::Phase phase, long second,
                                  const std::optional<TestSample>& x) {
            console_->progress(Progress::line(
                {i, n, phase, second, o.seconds, x ? std::optional(x->temp) : std::nullopt,
                 x ? std::optional(x->rpm) : std::nullopt,
                 timeLeft.at(i, phase, static_cast<double>(second))}));
        };
        say("[" + std::to_string(i) + "/" + std::to_string(n) + "] " + spec.workload + " · " +
            spec.setting() + " · repeat " + std::to_string(spec.rep));
        if (const auto error = apply(spec)) {
            check(settingsFile, error);
            applyFailed = true;
            break;
        }

        // Idle: a sample at each second from the start until the Mac is idle.
        std::vector<TestSample> idle;
        const Pace idlePace(clock_);
        bool reached = false;
        double baseline = 0;
        for (long k = 0; k < static_cast<long>(o.idleMax) && !takenBack(); ++k) {
            auto x = sample("idle", static_cast<double>(k), 0);
            progress(Progress::Phase::idle, k, x);
            if (x) idle.push_back(std::move(*x));
            if (HeatTest::isIdle(idle)) {
                baseline = HeatTest::baseline(idle);
                reached = true;
                break;
            }
            idlePace.waitUntil(k + 1);
        }
        if (!reached) baseline = idle.empty() ? *first.temp : idle.back().temp;
        const double idleWait = text::rounded(idlePace.elapsed(), 0);
        Load loaded;
        std::vector<TestSample> cool;
        std::optional<double> cooldown;
        double coolWait = 0;
        if (!takenBack_) {
            say(text::format("  idle %s after %.0f s, baseline %.1f °C",
                             reached ? "reached" : "NOT reached", idleWait, baseline));

            // Load: the workload, sampled at each second's deadline.
            loaded = load(spec.workload, [&](long second, const std::optional<TestSample>& x) {
                progress(Progress::Phase::load, second, x);
            });
        }
        if (!takenBack_) {
            // Cool-down: a sample each second until the chip is near the baseline.
            const Pace coolPace(clock_);
            for (long c = 1; c <= static_cast<long>(o.coolMax); ++c) {
                coolPace.waitUntil(c);
                if (takenBack()) break;
                auto x = sample("cool", static_cast<double>(c), 0);
                progress(Progress::Phase::cool, c, x);
                if (!x) continue;
                cool.push_back(std::move(*x));
                if (HeatTest::cooled(cool.back().temp, baseline)) {
                    cooldown = static_cast<double>(c);
                    break;
                }
            }
            coolWait = coolPace.elapsed();
        }

        // The seconds of a run cut short are kept, but it has no result.
        std::string rows;
        for (const auto* phase : {&idle, &loaded.samples, &cool}) {
            for (const auto& x : *phase)
                rows += HeatTest::csvRow(spec.label(), x) + "\n";
        }
        check(samplesFile, appendFile(samplesFile, rows));
        if (takenBack_) break;

        const RunResult r =
            HeatTest::metrics(spec, loaded.start, baseline, idleWait, reached, loaded.samples,
                              cooldown, inputs_.plugged ? inputs_.plugged() : std::nullopt);
        results.push_back(r);
        for (const auto* phase : {&idle, &loaded.samples, &cool})
            allSamples.insert(allSamples.end(), phase->begin(), phase->end());
        check(runsFile, appendFile(runsFile, HeatTest::runsLine(r)));
        traces.push_back(HeatTest::traceOf(idle, loaded.samples, cool, idleWait, o.seconds));
        timeLeft.finished(idleWait, coolWait);
        say(text::format(
            "  peak %.1f °C, %.1f ops/s, mean %.0f rpm, heavy %.0f%%, cool-down %s", r.peak,
            r.opsPerSec, r.meanRPM, r.heavyPct,
            (r.cooldown ? text::whole(*r.cooldown) + " s" : "> " + text::whole(o.coolMax) + " s")
                .c_str()));
    }

    console_->endProgress();
    SettingsLoan* loan = SettingsLoan::active();
    const SettingsLoan::Ending ending = loan ? loan->close() : SettingsLoan::Ending{};
    using Kind = SettingsLoan::Ending::Kind;
    switch (ending.kind) {
    case Kind::restored:
        say(std::string(applyFailed || takenBack_ ? GiveBack::stoppedLine : GiveBack::doneLine));
        break;
    case Kind::keptTheirs:
        say(std::string(GiveBack::takenBackLine));
        break;
    case Kind::failed:
        say(GiveBack::failedLine(ending));
        break;
    }
    bool written = true;
    if (!results.empty())
        written = writeOutputs(results, allSamples, context, outDir, traces, *console_);
    const bool whole = ending.kind == Kind::restored && !applyFailed && !takenBack_;
    return whole && written && notWritten_.empty() ? 0 : 1;
}

int testCommand(const std::vector<std::string>& args) {
    return TestRunner(TestOptions::parse(args)).run();
}
