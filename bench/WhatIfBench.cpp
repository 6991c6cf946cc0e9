// What if, checked against the truth: the fan service runs for 30 minutes
// under balanced with a varied scripted load on a virtual Mac (its case body
// and room drift on), second by second in virtual time, writing a real daily
// log; the heat model is learnt from that log and predicts quiet, max and
// balanced with a floor of 40 %; then each of those runs for real under the
// same script, room and start, and the prediction is compared with the run
// second by second. The same again with the case body and the drift off.
// Also times the fit and the replay over 24 h of series (the 30-minute log
// repeated), on this machine's processor.
//
// The service's pass is the product's own (Daemon::pass) with a clock the
// bench steps; the SMC is the virtual Mac's, answered in-process; the other
// sensors (CPU ticks, GPU, pressure, power) over a virtual Mac socket served
// by this process.
//
// Usage: whatif-bench [folder for the logs, default a temporary one]

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/Text/Clock.h"
#include "FanCore/Text/Number.h"
#include "FanCore/WhatIf/Fit.h"
#include "FanCore/WhatIf/Replay.h"
#include "FanCore/WhatIf/Request.h"
#include "bench/BenchTools.h"
#include "bench/LoadAverage.h"
#include "ventara/Service/Daemon.h"
#include "vmac/Models.h"
#include "vmac/Server.h"
#include "vmac/VirtualMac.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Steps = std::vector<vmac::LoadStep>;

constexpr int runSeconds = 1800;

class InProcessSMC final : public platform::SMCService {
  public:
    explicit InProcessSMC(vmac::VirtualMac& mac) : mac_(mac) {}
    int32_t open(uint32_t* connection) override { return mac_.smcOpen(connection); }
    int32_t call(uint32_t, const uint8_t* request, uint8_t* reply) override {
        return mac_.smcCall(request, reply, true);
    }
    int32_t close(uint32_t connection) override { return mac_.smcClose(connection); }

  private:
    vmac::VirtualMac& mac_;
};

// A day's mix in half an hour: idle spells, builds, half loads, GPU work,
// each held for 20 s to 4 minutes.
Steps variedLoad(uint64_t seed) {
    uint64_t x = seed;
    const auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return double(x >> 11) / double(uint64_t(1) << 53);
    };
    Steps steps(120, {3, 0});
    while (steps.size() < size_t(runSeconds)) {
        const double kind = next();
        vmac::LoadStep step;
        if (kind < 0.3)
            step = {2 + 8 * next(), 0};
        else if (kind < 0.55)
            step = {30 + 30 * next(), 10 * next()};
        else if (kind < 0.8)
            step = {80 + 20 * next(), 20 * next()};
        else
            step = {10 + 20 * next(), 40 + 50 * next()};
        const size_t length = 20 + size_t(220 * next());
        steps.insert(steps.end(), length, step);
    }
    steps.resize(runSeconds);
    return steps;
}

// One run of the real service in virtual time; answers the log's series.
WhatIf::LogSeries realRun(const Settings& settings, const Steps& steps, vmac::Realism realism,
                          const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    vmac::VirtualMac mac(*vmac::findModel("Mac17,9"), 1, realism);
    mac.runScript(steps);
    InProcessSMC smc(mac);
    platform::useSMCService(&smc);

    // The other sensors over a socket, as the service reaches them.
    vmac::Server server(mac, vmac::socketPath());
    std::string error;
    if (!server.bind(error)) {
        std::fprintf(stderr, "whatif-bench: %s\n", error.c_str());
        std::exit(1);
    }
    int stop[2];
    if (pipe(stop) != 0) std::exit(1);
    std::thread serving([&] { server.run(stop[0]); });

    std::ofstream(dir / "settings.json") << settings.encoded();
    // The service's console lines are not this bench's output.
    std::fflush(stdout);
    const int console = dup(1);
    const int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, 1);
    close(nothing);
    ManualClock clock;
    const Instant start = clock.wall();
    {
        FanController fc;
        ServiceInputs inputs;
        inputs.clock = &clock;
        inputs.processes = [] { return std::vector<ProcSample>(); };
        Daemon daemon(fc, (dir / "settings.json").string(),
                      Access::decide("Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                                     KnownHardware::profiles()),
                      ServiceOutputs{(dir / "ventara.json").string(), (dir / "log").string()},
                      std::move(inputs));
        for (int second = 0; second < runSeconds; ++second) {
            daemon.pass();
            for (int tenth = 0; tenth < 10; ++tenth)
                mac.tick(0.1, 0);
            clock.advance(1);
        }
    }
    std::fflush(stdout);
    dup2(console, 1);
    close(console);
    if (write(stop[1], "x", 1) != 1) std::exit(1);
    serving.join();
    close(stop[0]);
    close(stop[1]);
    platform::useSMCService(nullptr);
    return WhatIf::LogSeries::read(DailyLog((dir / "log").string(), 7), start,
                                   clock.wall() + std::chrono::duration<double>(1));
}

struct Comparison {
    double tempRMS = 0, peak = 0, fansRMS = 0;
};

// The prediction over the balanced log's seconds against the real run's
// seconds at the same times.
Comparison againstRealRun(const WhatIf::LogSeries& base, const WhatIf::Trace& predicted,
                          const WhatIf::LogSeries& real) {
    const WhatIf::Trace truth = WhatIf::logged(real);
    size_t j = 0, n = 0;
    double temps = 0, fans = 0, peakPredicted = -1e9, peakReal = -1e9;
    for (size_t k = 0; k < base.seconds.size(); ++k) {
        const double time = base.seconds[k].time;
        while (j < real.seconds.size() && real.seconds[j].time < time - 0.5)
            ++j;
        if (j == real.seconds.size()) break;
        if (std::fabs(real.seconds[j].time - time) > 0.5) continue;
        const double dt = predicted.temp[k] - truth.temp[j];
        const double df = predicted.fans[k] - truth.fans[j];
        temps += dt * dt;
        fans += df * df;
        peakPredicted = std::max(peakPredicted, predicted.temp[k]);
        peakReal = std::max(peakReal, truth.temp[j]);
        ++n;
    }
    if (n == 0) return {NAN, NAN, NAN};
    return {std::sqrt(temps / double(n)), std::fabs(peakPredicted - peakReal),
            std::sqrt(fans / double(n)) * 100};
}

struct Tried {
    const char* name;
    Settings settings;
};

struct Targets {
    double temp, peak, fans;
};

double secondsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1
                             ? fs::path(argv[1])
                             : fs::temp_directory_path() / ("whatif-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("VENTARA_VMAC", (dir / "vmac.sock").c_str(), 1);
    // One file per UTC day, whatever the machine's zone.
    setenv("TZ", "UTC0", 1);

    const Steps steps = variedLoad(0x5eed);
    const Settings balanced(Mode::balanced, 0, true, std::string(Curve::defaultText));
    const std::vector<Tried> cases = {
        {"quiet", Settings(Mode::quiet, 0, true, std::string(Curve::defaultText))},
        {"max", Settings(Mode::max, 0, true, std::string(Curve::defaultText))},
        {"balanced floor 40%", Settings(Mode::balanced, 40, true, std::string(Curve::defaultText))},
    };
    std::string summary;
    bool met = true;
    WhatIf::LogSeries longest;
    WhatIf::Learnt kept;
    for (const auto& [realistic, label, targets] :
         {std::tuple{true, "case body and room drift on", Targets{1.5, 2, 3}},
          std::tuple{false, "case body and room drift off", Targets{1, 0.5, 2}}}) {
        const vmac::Realism realism{realistic, realistic};
        const auto log =
            realRun(balanced, steps, realism, dir / (realistic ? "balanced-on" : "balanced-off"));
        const auto learnt = WhatIf::learn(log);
        if (const auto* refusal = std::get_if<std::string>(&learnt)) {
            std::fprintf(stderr, "whatif-bench: the fit refused the log: %s\n", refusal->c_str());
            return 1;
        }
        const auto& model = std::get<WhatIf::Learnt>(learnt);
        std::printf("%s: %zu s of balanced log; the model's error on it %.2f °C RMS, %.2f °C at "
                    "worst; fans follow %.2f of the way a second\n",
                    label, log.seconds.size(), model.errorRMS, model.errorWorst, model.fanFollow);
        const auto& m = model.model;
        std::printf("  model: room %.1f °C, CPU heat %.3f + %.3f busy, GPU heat %.3f + %.3f busy "
                    "°C/s, rises %.2f and %.2f s, die lag %.2f s, air %.4f + %.4f fans /s, case "
                    "in %.4f out %.4f /s size %.1f\n",
                    m.room, m.cpuIdle, m.cpuBusy, m.gpuIdle, m.gpuBusy, m.cpuRise, m.gpuRise,
                    m.dieLag, m.airStill, m.airFans, m.caseIn, m.caseOut, m.caseSize);
        const auto self = againstRealRun(log, WhatIf::replayLogged(log, model, balanced), log);
        std::printf("  balanced replayed against its own log: temperature %.2f °C RMS, peak "
                    "%.2f °C, fans %.2f %% RMS\n",
                    self.tempRMS, self.peak, self.fansRMS);
        summary += std::string(summary.empty() ? "" : "; ") + label + ":";
        for (const Tried& c : cases) {
            const auto predicted = WhatIf::replay(log, model, c.settings);
            const auto real = realRun(c.settings, steps, realism, dir / "run");
            const auto got = againstRealRun(log, predicted, real);
            std::printf("  %s predicted against its real run: temperature %.2f °C RMS (target "
                        "<= %.1f), peak %.2f °C off (target <= %.1f), fans %.2f %% of range RMS "
                        "(target <= %.0f)\n",
                        c.name, got.tempRMS, targets.temp, got.peak, targets.peak, got.fansRMS,
                        targets.fans);
            met = met && got.tempRMS <= targets.temp && got.peak <= targets.peak &&
                  got.fansRMS <= targets.fans;
            summary += " " + std::string(c.name) + " " + text::format("%.2f", got.tempRMS) +
                       " °C RMS (<= " + text::format("%.1f", targets.temp) + "), peak " +
                       text::format("%.2f", got.peak) +
                       " °C (<= " + text::format("%.1f", targets.peak) + "), fans " +
                       text::format("%.2f", got.fansRMS) +
                       " % (<= " + text::format("%.0f", targets.fans) + ")" +
                       (&c == &cases.back() ? "" : ",");
        }
        if (realistic) {
            longest = log;
            kept = model;
        }
    }

    // 24 h of series: the 30-minute log laid end to end, one piece.
    WhatIf::LogSeries day;
    for (int copy = 0; day.seconds.size() < 86400; ++copy) {
        for (const auto& s : longest.seconds) {
            if (day.seconds.size() == 86400) break;
            auto moved = s;
            moved.time = longest.seconds.front().time + double(day.seconds.size());
            day.seconds.push_back(moved);
        }
    }
    day.pieceStarts = {0};
    double fitTime = 1e9, replayTime = 1e9, fitCPU = 1e9, replayCPU = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto started = std::chrono::steady_clock::now();
        double cpu = bench::threadCPUSeconds();
        const auto learnt = WhatIf::learn(day);
        fitTime = std::min(fitTime, secondsSince(started));
        fitCPU = std::min(fitCPU, bench::threadCPUSeconds() - cpu);
        if (!std::holds_alternative<WhatIf::Learnt>(learnt)) return 1;
        started = std::chrono::steady_clock::now();
        cpu = bench::threadCPUSeconds();
        const auto trace = WhatIf::replay(day, std::get<WhatIf::Learnt>(learnt), cases[0].settings);
        replayTime = std::min(replayTime, secondsSince(started));
        replayCPU = std::min(replayCPU, bench::threadCPUSeconds() - cpu);
        if (trace.temp.size() != day.seconds.size()) return 1;
    }
    std::printf("24 h of series (the balanced log repeated, 86400 s), best of 3: fit %.2f s "
                "(%.2f s of processor), replay under quiet %.3f s (%.3f s of processor); load "
                "average %.2f\n",
                fitTime, fitCPU, replayTime, replayCPU, loadAverage());
    // On a machine shared with other work the wall time mostly measures the
    // waiting; the processor time is what the fit costs.
    met = met && fitCPU < 2 && replayCPU < 0.2;
    if (argc <= 1) fs::remove_all(dir);
    std::printf("whatif: %s; fit of 24 h %.2f s of processor (target < 2; wall %.2f s), replay "
                "of 24 h %.3f s of processor (target < 0.2; wall %.3f s); load average %.1f%s\n",
                summary.c_str(), fitCPU, fitTime, replayCPU, replayTime, loadAverage(),
                met ? "" : " - TARGETS MISSED");
    return 0;
}
