// The fan service's own CPU per pass: Daemon::pass at the service's rhythm
// (once a second, sleeping what the pass asks for) against a Mac17,9 virtual
// Mac held in this process, so no SMC call leaves it. The system sensors find
// no virtual Mac and answer "unknown". What the virtual Mac's model spends
// answering the pass's SMC calls, and what the sensors spend finding no
// virtual Mac, are measured apart by doing it again, and are the stand-in's,
// not the service's. bench/service prints this beside the cost measured over
// the socket, among the machine's processes.
//
// Usage: service-pass-bench [passes, default 20] [folder for the status file]
//        service-pass-bench --rules [pairs of passes, default 1000]
// With --rules it prints the pass with 20 rules beside the pass with none.

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "FanCore/Text/Clock.h"
#include "bench/BenchTools.h"
#include "ventara/Service/Daemon.h"
#include "vmac/Models.h"
#include "vmac/VirtualMac.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The virtual Mac's SMC answered in-process, as root would be; the requests
// of a pass are kept for the replay.
class InProcessSMC final : public platform::SMCService {
  public:
    explicit InProcessSMC(vmac::VirtualMac& mac) : mac_(mac) {}
    int32_t open(uint32_t* connection) override { return mac_.smcOpen(connection); }
    int32_t call(uint32_t, const uint8_t* request, uint8_t* reply) override {
        if (recording) std::copy(request, request + 80, requests.emplace_back().begin());
        return mac_.smcCall(request, reply, true);
    }
    int32_t close(uint32_t connection) override { return mac_.smcClose(connection); }

    bool recording = false;
    std::vector<std::array<uint8_t, 80>> requests;

  private:
    vmac::VirtualMac& mac_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The pass with 20 rules beside the pass with none. No rule holds, so each
// pass matches all 20, and 14 program names are looked for among the
// machine's processes; the settings otherwise the same. Passes of the two
// services alternate, back to back, so whatever the machine does meanwhile
// falls on both; each figure is the median of its passes.
int rulesFigure(int pairs) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("service-rules-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("VENTARA_VMAC", (dir / "none.sock").c_str(), 1);
    vmac::VirtualMac mac(*vmac::findModel("Mac17,9"));
    mac.tick(1, 0.3);
    InProcessSMC smc(mac);
    platform::useSMCService(&smc);
    FanController fc;
    const Access access = Access::decide("Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                                         KnownHardware::profiles());

    std::string rules;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "\"absent-" + std::to_string(i) + "\"";
        const std::string rule =
            i % 3 == 0
                ? R"({"mode":"quiet","power":")" + std::string(i % 2 ? "ac" : "battery") + "\"}"
            : i % 3 == 1 ? R"({"days":"mon-sun","from":"00:00","mode":"max","running":)" + name +
                               R"(,"to":"23:59"})"
                         : R"({"floor":40,"mode":"performance","running":)" + name + "}";
        rules += (rules.empty() ? "" : ",") + rule;
    }
    std::ofstream(dir / "none.json") << R"({"mode":"balanced"})";
    std::ofstream(dir / "rules.json") << R"({"mode":"balanced","rules":[)" + rules + "]}";
    const auto service = [&](const char* name) {
        std::filesystem::create_directories(dir / name);
        return std::make_unique<Daemon>(
            fc, (dir / (std::string(name) + ".json")).string(), access,
            ServiceOutputs{(dir / name / "ventara.json").string(), (dir / name / "log").string()});
    };
    auto none = service("none");
    auto ruled = service("rules");
    for (int i = 0; i < 3; ++i) {
        none->pass();
        ruled->pass();
    }
    std::vector<double> withNone, withRules, extra;
    for (int i = 0; i < pairs; ++i) {
        mac.tick(0.01, 0.3);
        // Each goes first in every other pair.
        double spent[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool rulesTurn = (i + turn) % 2 == 1;
            const double start = bench::threadCPUSeconds();
            (rulesTurn ? ruled : none)->pass();
            spent[rulesTurn] = bench::threadCPUSeconds() - start;
        }
        withNone.push_back(spent[0]);
        withRules.push_back(spent[1]);
        extra.push_back(spent[1] - spent[0]);
    }
    // The difference is taken within each pair, where both passes met the
    // same machine, and its median set against the median pass.
    const double a = median(withNone), b = median(withRules), more = median(extra);
    std::filesystem::remove_all(dir);
    std::printf("service-pass rules: %.3f ms CPU per pass with 20 rules beside %.3f ms with none, "
                "%+.1f %% (target < 2)\n",
                b * 1e3, a * 1e3, more / a * 100);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--rules")
        return rulesFigure(argc > 2 ? std::max(std::atoi(argv[2]), 1) : 1000);
    const int passes = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 20;
    // No virtual Mac for the system sensors: they answer "unknown" at once.
    const auto dir =
        std::filesystem::temp_directory_path() / ("service-pass-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The service's status file lives on a memory file system (/run).
    const std::filesystem::path statusDir = argc > 2 ? argv[2] : dir.string();
    setenv("VENTARA_VMAC", (dir / "none.sock").c_str(), 1);

    vmac::VirtualMac mac(*vmac::findModel("Mac17,9"));
    mac.tick(1, 0.3);
    InProcessSMC smc(mac);
    platform::useSMCService(&smc);

    std::ofstream(dir / "settings.json") << R"({"mode":"balanced"})";
    FanController fc;
    double snapshotSeconds = 0;
    ServiceInputs inputs;
    inputs.processes = [&] {
        const double start = bench::threadCPUSeconds();
        std::vector<ProcSample> samples = AppTracker::snapshot();
        snapshotSeconds += bench::threadCPUSeconds() - start;
        return samples;
    };
    Daemon daemon(fc, (dir / "settings.json").string(),
                  Access::decide("Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                                 KnownHardware::profiles()),
                  ServiceOutputs{(statusDir / "ventara.json").string(), (dir / "log").string()},
                  std::move(inputs));

    // The first passes discover the sensors and prime the app tracker.
    double pause = 0;
    for (int i = 0; i < 3; ++i)
        pause = daemon.pass();

    double spent = 0;
    snapshotSeconds = 0;
    for (int i = 0; i < passes; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        mac.tick(1, 0.3);
        smc.recording = i == 0;
        const double start = bench::threadCPUSeconds();
        pause = daemon.pass();
        spent += bench::threadCPUSeconds() - start;
    }
    smc.recording = false;

    // The model's share: the first measured pass's SMC calls, replayed.
    const int replays = 50;
    uint8_t reply[80];
    const double replayStart = bench::threadCPUSeconds();
    for (int i = 0; i < replays; ++i)
        for (const auto& request : smc.requests)
            mac.smcCall(request.data(), reply, true);
    const double model = (bench::threadCPUSeconds() - replayStart) / replays;
    // The sensors' share: the pass's calls again.
    const double sensorsStart = bench::threadCPUSeconds();
    for (int i = 0; i < replays; ++i) {
        gpuBusy();
        pluggedIn();
    }
    const double sensors = (bench::threadCPUSeconds() - sensorsStart) / replays;
    std::filesystem::remove(statusDir / "ventara.json");
    std::filesystem::remove_all(dir);

    const double perPass = spent / passes;
    std::printf("service-pass: %.2f ms CPU per pass in-process, of which the process snapshot "
                "%.2f ms, the virtual Mac's model %.2f ms for %zu SMC calls, the sensors %.2f ms; "
                "own %.2f ms\n",
                perPass * 1e3, snapshotSeconds / passes * 1e3, model * 1e3, smc.requests.size(),
                sensors * 1e3, (perPass - model - sensors) * 1e3);
    return 0;
}
