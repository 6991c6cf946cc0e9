// The fan service's own CPU per pass, without the transport: Daemon::pass
// against a Mac17,9 virtual Mac held in this process, so no SMC call leaves
// it. bench/service prints it beside the cost measured over the socket.

#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/Text/Clock.h"
#include "ventara/Daemon.h"
#include "vmac/Models.h"
#include "vmac/VirtualMac.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// The virtual Mac's SMC answered in-process, as root would be.
class InProcessSMC final : public platform::SMCService {
  public:
    explicit InProcessSMC(vmac::VirtualMac& mac) : mac_(mac) {}
    int32_t open(uint32_t* connection) override { return mac_.smcOpen(connection); }
    int32_t call(uint32_t, const uint8_t* request, uint8_t* reply) override {
        ++calls;
        return mac_.smcCall(request, reply, true);
    }
    int32_t close(uint32_t connection) override { return mac_.smcClose(connection); }
    size_t calls = 0;

  private:
    vmac::VirtualMac& mac_;
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

int main() {
    vmac::VirtualMac mac(*vmac::findModel("Mac17,9"));
    mac.tick(1, 0.3);
    InProcessSMC smc(mac);
    platform::useSMCService(&smc);

    const auto dir =
        std::filesystem::temp_directory_path() / ("service-pass-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << R"({"mode":"balanced"})";
    FanController fc;
    // A second of the service's time per pass, however fast the passes run.
    ManualClock clock;
    Daemon daemon(fc, (dir / "settings.json").string(),
                  Access::decide("Mac17,9", fc.fanCount(), fc.hardwareProfile().modeKeyCase,
                                 KnownHardware::profiles()),
                  ServiceOutputs{(dir / "ventara.json").string(), (dir / "log").string()},
                  ServiceInputs{&clock});

    // The first passes discover the sensors and prime the app tracker.
    for (int i = 0; i < 3; ++i) {
        daemon.pass();
        clock.advance(1);
    }

    const int passes = 200;
    smc.calls = 0;
    const double start = threadSeconds();
    for (int i = 0; i < passes; ++i) {
        mac.tick(1, 0.3);
        daemon.pass();
        clock.advance(1);
    }
    const double perPass = (threadSeconds() - start) / passes;
    std::filesystem::remove_all(dir);
    std::printf("service-pass: %.2f ms CPU per pass in-process, %zu SMC calls per pass\n",
                perPass * 1e3, smc.calls / passes);
    return 0;
}
