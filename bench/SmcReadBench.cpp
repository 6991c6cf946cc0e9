// The cost of one chipTemps() plus one fans() against a virtual Mac, next to
// the same number of bare SMC calls over the same way to it (the shared page,
// where the virtual Mac gives one), measured in the same run. bench/smc-read
// starts the virtual Mac and runs this.
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Platform/Linux/VMacClient.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Passes every call on to the system's SMC and counts them.
class CountingSMC final : public platform::SMCService {
  public:
    size_t calls = 0;
    int32_t open(uint32_t* connection) override { return platform::systemSMC().open(connection); }
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        ++calls;
        return platform::systemSMC().call(connection, request, reply);
    }
    int32_t close(uint32_t connection) override { return platform::systemSMC().close(connection); }
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int perRound = 20;
    try {
        FanController fc;
        // Discovery of the chip keys happens once per controller; it is not
        // part of a reading.
        if (fc.chipKeys().empty() || fc.fans().empty()) {
            std::fprintf(stderr, "smc-read: the SMC shows no chip sensors or fans\n");
            return 1;
        }
        CountingSMC counter;
        platform::useSMCService(&counter);
        fc.chipTemps();
        fc.fans();
        platform::useSMCService(nullptr);
        const size_t calls = counter.calls;

        // The bare call: key information of "#KEY", through a client of its own.
        vmac::Client client(vmac::socketPath());
        uint8_t request[vmac::payloadSize] = {}, reply[vmac::payloadSize] = {};
        request[smcrecord::commandOffset] = smcrecord::keyInfo;
        smcrecord::store32(request, smcrecord::keyOffset, smcrecord::fourCC("#KEY"));
        int32_t status = 0;
        if (!client.smcCall(0, request, reply, status)) {
            std::fprintf(stderr, "smc-read: no virtual Mac answers at %s\n",
                         vmac::socketPath().c_str());
            return 1;
        }

        // Alternate the two in rounds so drift on a shared machine hits both.
        std::vector<double> reads, trips;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            for (int i = 0; i < perRound; ++i) {
                fc.chipTemps();
                fc.fans();
            }
            reads.push_back(millisecondsSince(start) / perRound);
            start = Clock::now();
            for (int i = 0; i < perRound; ++i) {
                for (size_t c = 0; c < calls; ++c) {
                    if (!client.smcCall(0, request, reply, status)) {
                        std::fprintf(stderr, "smc-read: the virtual Mac stopped answering\n");
                        return 1;
                    }
                }
            }
            trips.push_back(millisecondsSince(start) / perRound);
        }
        const double read = median(reads), trip = median(trips);
        std::printf("%zu SMC calls per reading (%zu chip sensors, %zu fans), median of %d rounds\n",
                    calls, fc.chipKeys().size(), fc.fans().size(), rounds);
        std::printf("smc-read: chipTemps+fans %.2f ms, bare calls %.2f ms, ratio %.2f "
                    "(target <= 1.5)\n",
                    read, trip, read / trip);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "smc-read: %s\n", error.what());
        return 1;
    }
}
