// The fan service's pass split by who pays for it, the same program on Linux
// and on a Mac:
//
//   service-pass-bench portable [passes]
//       The portable share: Daemon::pass at the service's rhythm with a
//       snapshot of 1,000 processes handed in, so what is measured is the
//       code a Mac runs unchanged: the controller, the SMC and fan code above
//       the transport, the settings look, the status record, its file and
//       its log line, the tracker's ranking. What answers the SMC calls (a key
//       table of a Mac17,9 held in this process) and the platform's sensors
//       (CPU ticks, thermal pressure, GPU, power source) are measured apart by
//       calling them again, each after the pause of a pass as in the pass,
//       and left out.
//   service-pass-bench own [passes] [folder for the status file]
//       The same with the machine's own processes read by the platform's
//       reader, as the service reads them; for bench/service, which holds it
//       against the service's whole cost over the virtual Mac's socket.
//   service-pass-bench reader [extra processes] [threads each] [seconds]
//       The platform's reading of every process, once a second with a second
//       of other work and a process started in between, against its floor:
//       on Linux one read of each process's CPU-time clock, on a Mac one
//       proc_pid_rusage per process (the call that yields what a snapshot
//       needs each second), among that many more sleeping processes.
//   service-pass-bench rules [pairs]
//       The pass with 20 rules set beside the pass with none, alternating back
//       to back, the machine's own processes read as the service reads them.
//   service-pass-bench smc [passes]
//       The way to the SMC: the read requests of a pass (key information and
//       key reads) sent through the platform's SMC service, the virtual Mac's
//       socket on Linux, AppleSMC on a Mac. Writes are not sent: on a Mac
//       they would move the fans.
//
// Each mode prints one line, "service-pass: ..." with its figure.

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/Machine.h"
#include "FanCore/Platform/Processes.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/Telemetry/SystemSensors.h"
#include "bench/BenchTools.h"
#include "bench/ProcessCrowd.h"
#include "ventara/Service/Daemon.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using Request = std::array<uint8_t, 80>;

// The key table of a Mac17,9 as the service sees it: two fans with
// lower-case mode keys, no Ftst, 65 chip sensors.
void fillMac17_9(SMCKeyTable& table) {
    table.setUI8("FNum", 2);
    for (int fan = 0; fan < 2; ++fan) {
        const std::string f = "F" + std::to_string(fan);
        table.setFlt(f + "Ac", 2400 + 10 * fan);
        table.setFlt(f + "Mn", 2317);
        table.setFlt(f + "Mx", 7826);
        table.setFlt(f + "Tg", 2317);
        table.setUI8(f + "md", 0);
    }
    for (int i = 0; i < 65; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%s%02d", i < 48 ? "Tp" : (i < 56 ? "Te" : "Tg"), i % 48);
        table.setFlt(key, 48.0f + 0.1f * static_cast<float>(i));
    }
    table.addKeyCount();
}

// The key table in this process, keeping the requests of a pass.
class RecordingSMC final : public platform::SMCService {
  public:
    explicit RecordingSMC(SMCKeyTable& table) : table_(table) {}
    int32_t open(uint32_t* connection) override { return table_.open(connection); }
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        if (recording) std::copy(request, request + 80, requests.emplace_back().begin());
        return table_.call(connection, request, reply);
    }
    int32_t close(uint32_t connection) override { return table_.close(connection); }

    bool recording = false;
    std::vector<Request> requests;

  private:
    SMCKeyTable& table_;
};

// A used Mac's processes as the platform would hand them over: 1,000 of them
// under 250 names, each using a little CPU between two snapshots.
class HandedIn {
  public:
    explicit HandedIn(int snapshots) {
        for (int s = 0; s < snapshots; ++s) {
            auto& snapshot = snapshots_.emplace_back();
            snapshot.reserve(1000);
            for (int i = 0; i < 1000; ++i) {
                const uint64_t used = uint64_t(s) * 1000000 * uint64_t(1 + i % 7);
                snapshot.push_back(ProcSample{100 + i, uint64_t(1000 + i),
                                              "app " + std::to_string(i % 250), used * 3, used});
            }
        }
    }
    std::vector<ProcSample> next() {
        if (taken_ == snapshots_.size()) return {};
        return std::move(snapshots_[taken_++]);
    }

  private:
    std::vector<std::vector<ProcSample>> snapshots_;
    size_t taken_ = 0;
};

// The mean CPU time of `rounds` calls of `work`, each after the pause a
// pass follows, so that what is left out of a pass is measured as cold as
// it runs there: called back to back, the sensors cost a tenth as much.
template <typename Work> double afterAPause(int rounds, double pause, Work work) {
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        const double start = bench::threadCPUSeconds();
        work();
        total += bench::threadCPUSeconds() - start;
    }
    return total / rounds;
}

// The platform's sensors as a pass calls them.
double sensorSeconds(int rounds, double pause) {
    int32_t token = 0;
    const bool registered = platform::thermalRegister(&token) == 0;
    return afterAPause(rounds, pause, [&] {
        platform::cpuTicks();
        uint64_t state = 0;
        if (registered) platform::thermalState(token, &state);
        gpuBusy();
        pluggedIn();
    });
}

struct PassFigures {
    double pass = 0;     // CPU seconds per pass
    double snapshot = 0; // of which the process snapshot
    double table = 0;    // of which the key table answering
    double sensors = 0;  // of which the platform's sensors
    size_t calls = 0;    // SMC calls per pass
    std::vector<Request> requests;
    double own() const { return pass - table - sensors; }
};

// Passes of the service against the key table, at the service's rhythm.
PassFigures measurePasses(int passes, bool handedIn, const fs::path& statusDir) {
    const auto dir = fs::temp_directory_path() / ("service-pass-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SMCKeyTable table;
    fillMac17_9(table);
    RecordingSMC smc(table);
    platform::useSMCService(&smc);
    std::ofstream(dir / "settings.json") << R"({"mode":"balanced"})";

    PassFigures figures;
    HandedIn crowd(passes + 4);
    ServiceInputs inputs;
    inputs.processes = [&] {
        const double start = bench::threadCPUSeconds();
        std::vector<ProcSample> samples = handedIn ? crowd.next() : AppTracker::snapshot();
        figures.snapshot += bench::threadCPUSeconds() - start;
        return samples;
    };
    double pause = 0; // the rest of the second after a pass
    {
        FanController fc;
        Daemon daemon(fc, (dir / "settings.json").string(),
                      Access::decide("Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                                     KnownHardware::profiles()),
                      ServiceOutputs{(statusDir / "ventara.json").string(), (dir / "log").string()},
                      std::move(inputs));
        // The first passes discover the sensors and prime the app tracker.
        for (int i = 0; i < 3; ++i)
            pause = daemon.pass();
        figures.snapshot = 0;
        for (int i = 0; i < passes; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
            smc.recording = i == 0;
            const double start = bench::threadCPUSeconds();
            pause = daemon.pass();
            figures.pass += bench::threadCPUSeconds() - start;
        }
        smc.recording = false;
    }
    figures.pass /= passes;
    figures.snapshot /= passes;
    figures.calls = smc.requests.size();
    figures.requests = smc.requests;

    // The key table's share: the first measured pass's calls, again; then
    // the sensors'. Each after the pause of a pass.
    const int replays = 8;
    uint8_t reply[80];
    uint32_t connection = 0;
    table.open(&connection);
    figures.table = afterAPause(replays, pause, [&] {
        for (const Request& request : smc.requests)
            table.call(connection, request.data(), reply);
    });
    figures.sensors = sensorSeconds(replays, pause);

    platform::useSMCService(nullptr);
    fs::remove(statusDir / "ventara.json");
    fs::remove_all(dir);
    return figures;
}

int portable(int passes) {
    const PassFigures f = measurePasses(passes, true, fs::temp_directory_path());
    std::printf("service-pass: portable share %.3f ms per pass with 1,000 processes handed in "
                "(pass %.3f ms, less the key table answering %zu SMC calls %.3f ms and the "
                "platform's sensors %.3f ms)\n",
                f.own() * 1e3, f.pass * 1e3, f.calls, f.table * 1e3, f.sensors * 1e3);
    return 0;
}

int own(int passes, const fs::path& statusDir) {
    const PassFigures f = measurePasses(passes, false, statusDir);
    std::printf("service-pass: %.2f ms CPU per pass in-process, of which the process snapshot "
                "%.2f ms, the key table %.2f ms for %zu SMC calls, the sensors %.2f ms; own "
                "%.2f ms\n",
                f.pass * 1e3, f.snapshot * 1e3, f.table * 1e3, f.calls, f.sensors * 1e3,
                f.own() * 1e3);
    return 0;
}

#if defined(__APPLE__)
constexpr const char* readerName = "libproc reader";
constexpr const char* floorName = "one proc_pid_rusage per process";

// What the floor reads: every listed process's usage record.
struct FloorTargets {
    std::vector<pid_t> pids;
};

FloorTargets floorTargets() {
    FloorTargets targets;
    const int listed = proc_listallpids(nullptr, 0);
    if (listed < 1) return targets;
    targets.pids.assign(size_t(listed) + 64, 0);
    const int got = proc_listallpids(targets.pids.data(), int(targets.pids.size() * sizeof(pid_t)));
    targets.pids.resize(size_t(std::max(got, 0)));
    return targets;
}

void readFloor(const FloorTargets& targets) {
    rusage_info_v6 info{};
    for (const pid_t pid : targets.pids)
        proc_pid_rusage(pid, RUSAGE_INFO_V6, reinterpret_cast<rusage_info_t*>(&info));
}
#else
constexpr const char* readerName = "/proc reader";
constexpr const char* floorName = "one CPU-clock read per process";

struct FloorTargets {
    std::vector<clockid_t> clocks;
};

FloorTargets floorTargets() {
    FloorTargets targets;
    std::vector<platform::ProcessUsage> processes;
    platform::readProcesses(processes);
    for (const auto& process : processes) {
        clockid_t clock{};
        if (clock_getcpuclockid(process.pid, &clock) == 0) targets.clocks.push_back(clock);
    }
    return targets;
}

void readFloor(const FloorTargets& targets) {
    timespec time{};
    for (const clockid_t clock : targets.clocks)
        clock_gettime(clock, &time);
}
#endif

// What a used machine does all the time: a process starts and ends.
void startProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
}

template <typename Work> double cpuMs(Work work) {
    const double start = bench::threadCPUSeconds();
    work();
    return (bench::threadCPUSeconds() - start) * 1000;
}

int reader(int extra, int threads, int seconds) {
    bench::ProcessCrowd crowd(extra, threads);
    std::vector<platform::ProcessUsage> out;
    // The first reads meet every process as new.
    for (int i = 0; i < 3; ++i)
        platform::readProcesses(out);
    const FloorTargets targets = floorTargets();
    bench::OtherWork other;
    double readMs = 0, floorMs = 0;
    auto second = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds; ++i) {
        second += std::chrono::seconds(1);
        std::this_thread::sleep_until(second);
        other.run();
        startProcess();
        readMs += cpuMs([&] { platform::readProcesses(out); }) / seconds;
        other.run();
        floorMs += cpuMs([&] { readFloor(targets); }) / seconds;
    }
    std::printf("service-pass: the %s %.2f ms per snapshot of %zu processes (%d more of %d "
                "threads), its floor %.2f ms (%s), ratio %.2f\n",
                readerName, readMs, out.size(), crowd.started(), threads, floorMs, floorName,
                readMs / floorMs);
    return crowd.started() == extra ? 0 : 1;
}

int smcWay(int passes) {
    // The requests of one pass, recorded against the key table.
    const PassFigures f = measurePasses(2, true, fs::temp_directory_path());
    std::vector<Request> reads;
    for (const Request& request : f.requests) {
        const uint8_t command = request[smcrecord::commandOffset];
        if (command == smcrecord::readKey || command == smcrecord::keyInfo)
            reads.push_back(request);
    }
    platform::SMCService& service = platform::systemSMC();
    uint32_t connection = 0;
    if (service.open(&connection) != 0) {
        std::printf("service-pass: the way to the SMC: no SMC service here\n");
        return 0;
    }
    uint8_t reply[80];
    const double start = bench::threadCPUSeconds();
    const double wallStart = bench::seconds();
    for (int i = 0; i < passes; ++i)
        for (const Request& request : reads)
            service.call(connection, request.data(), reply);
    const double cpu = (bench::threadCPUSeconds() - start) / passes;
    const double wall = (bench::seconds() - wallStart) / passes;
    service.close(connection);
    std::printf("service-pass: the way to the SMC %.3f ms CPU per pass (%.3f ms wall) for the "
                "pass's %zu reads of its %zu SMC calls, writes not sent\n",
                cpu * 1e3, wall * 1e3, reads.size(), f.calls);
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The pass with 20 rules beside the pass with none. No rule holds, so each
// pass tries all 20, and 14 program names are looked for among the
// machine's processes; the settings are otherwise the same. Passes of the two
// services alternate, back to back, so whatever the machine does meanwhile
// falls on both; the difference is taken within each pair and its median set
// against the median pass.
int rulesFigure(int pairs) {
    const auto dir = fs::temp_directory_path() / ("service-rules-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SMCKeyTable table;
    fillMac17_9(table);
    platform::useSMCService(&table);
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
    std::vector<double> withNone, withRules, extra;
    {
        FanController fc;
        const Access access = Access::decide(
            "Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase, KnownHardware::profiles());
        const auto service = [&](const char* name) {
            fs::create_directories(dir / name);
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
        for (int i = 0; i < pairs; ++i) {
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
    }
    platform::useSMCService(nullptr);
    fs::remove_all(dir);
    const double a = median(withNone), b = median(withRules), more = median(extra);
    std::printf("service-pass: rules %.3f ms CPU per pass with 20 rules beside %.3f ms with none, "
                "%+.1f %%\n",
                b * 1e3, a * 1e3, more / a * 100);
    return 0;
}

int number(int argc, char** argv, int at, int fallback) {
    return argc > at ? std::max(std::atoi(argv[at]), 1) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // No virtual Mac for the sensors of the passes: they answer "unknown" at
    // once, and what they cost is measured apart in any case.
    if (mode == "portable" || mode == "own" || mode == "rules")
        setenv("VENTARA_VMAC", (fs::temp_directory_path() / "no-virtual-mac.sock").c_str(), 1);
    if (mode == "portable") return portable(number(argc, argv, 2, 20));
    if (mode == "own")
        return own(number(argc, argv, 2, 20),
                   argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path());
    if (mode == "reader")
        return reader(number(argc, argv, 2, 1000), number(argc, argv, 3, 4),
                      number(argc, argv, 4, 20));
    if (mode == "rules") return rulesFigure(number(argc, argv, 2, 1000));
    if (mode == "smc") return smcWay(number(argc, argv, 2, 200));
    std::fprintf(stderr, "usage: service-pass-bench portable|own [passes] [status folder]\n"
                         "       service-pass-bench reader [extra processes] [threads] [seconds]\n"
                         "       service-pass-bench rules [pairs]\n"
                         "       service-pass-bench smc [passes]\n");
    return 2;
}
