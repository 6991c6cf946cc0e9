/*
 * Drives a virtual Mac the way its users do: raw SMC requests for clients, parsed text lines for
 * control commands, and ticks of 0.1 s in place of the real-time ticker. The tests then compare
 * status codes, replies and published keys. Since time advances only through these ticks, minutes
 * of simulated running need no waiting. Each test builds its own Mac, so no pins, scripts or
 * written keys carry over.
 */
#include "vmac/VirtualMac.h"

#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/SMC/SMCValue.h"

#include <gtest/gtest.h>
#include <set>

using namespace vmac;
using namespace smcrecord;

namespace {

// One write as the transport sends it: key, size and bytes, command 6.
int32_t write(VirtualMac& mac, const std::string& key, std::vector<uint8_t> bytes,
              bool privileged = true) {
    // Both records start zeroed, so unset fields are sent as 0. The bytes are copied without a
    // length check and must fit behind bytesOffset.
    uint8_t request[size] = {}, reply[size] = {};
    store32(request, keyOffset, fourCC(key));
    store32(request, dataSizeOffset, uint32_t(bytes.size()));
    request[commandOffset] = writeKey;
    std::copy(bytes.begin(), bytes.end(), request + bytesOffset);
    const int32_t status = mac.smcCall(request, reply, privileged);
    // Two layers can fail: the call itself, as for a caller without root, and the SMC, which puts
    // its result in the reply. The call's status comes first, because the reply means nothing if
    // the call failed.
    return status != 0 ? status : reply[resultOffset];
}

// Asks for the key's info rather than its value, which is enough to show whether a call that is
// not a write gets through.
int32_t read(VirtualMac& mac, const std::string& key, bool privileged) {
    uint8_t request[size] = {}, reply[size] = {};
    store32(request, keyOffset, fourCC(key));
    request[commandOffset] = keyInfo;
    const int32_t status = mac.smcCall(request, reply, privileged);
    return status != 0 ? status : reply[resultOffset];
}

// A line that does not parse makes std::get throw, so a mistyped command fails the test instead of
// passing unnoticed.
Command command(const char* line) {
    return std::get<Command>(parseCommand(line));
}

void run(VirtualMac& mac, double seconds, double busy = 0) {
    // The margin keeps rounding from adding a tick: ten additions of 0.1 give slightly less than
    // 1, which without it would start an eleventh tick for one second.
    for (double t = 0; t < seconds - 1e-9; t += 0.1)
        mac.tick(0.1, busy);
}

} // namespace

TEST(VirtualMac, ModeWritesNeedTheFanTestFlagWhereTheMacHasOne) {
    VirtualMac mac(*findModel("Mac14,2"));
    EXPECT_EQ(write(mac, "F0Md", {1}), VirtualMac::refusedWrite);
    EXPECT_EQ(write(mac, "F1Md", {1}), VirtualMac::refusedWrite);
    EXPECT_EQ(write(mac, "F0Md", {0}), success) << "back to automatic is always allowed";
    // The flag guards the mode keys alone, so a target may be written while it is still clear.
    EXPECT_EQ(write(mac, "F0Tg", smcvalue::fpe2(3000)), success);
    EXPECT_EQ(write(mac, "Ftst", {1}), success);
    EXPECT_EQ(write(mac, "F0Md", {1}), success);
    EXPECT_EQ(mac.number("F0Md"), 1.0);
    EXPECT_EQ(write(mac, "Ftst", {0}), success);
    // Clearing the flag shuts the gate again, shown on fan 1, which is still automatic.
    EXPECT_EQ(write(mac, "F1Md", {1}), VirtualMac::refusedWrite);

    // This model spells its mode key with a small "md" and has no flag key, so manual mode is
    // accepted at once and a write to the flag finds no key.
    VirtualMac other(*findModel("Mac17,9"));
    EXPECT_EQ(write(other, "F0md", {1}), success);
    EXPECT_EQ(write(other, "Ftst", {1}), keyNotFound);
}

TEST(VirtualMac, OnlyRootMayWrite) {
    VirtualMac mac(*findModel("Mac17,9"));
    EXPECT_EQ(write(mac, "F0md", {1}, false), VirtualMac::notPrivileged);
    // The status alone would not prove that the write was stopped; the unchanged mode does.
    EXPECT_EQ(mac.number("F0md"), 0.0);
    EXPECT_EQ(read(mac, "F0md", false), success);
}

TEST(VirtualMac, RefusedWritesChangeNothingUntilAcceptedAgain) {
    VirtualMac mac(*findModel("Mac17,9"));
    EXPECT_EQ(mac.apply(command("refuse-writes on")),
              (std::pair<bool, std::string>{true, "SMC writes refused"}));
    EXPECT_EQ(write(mac, "F0md", {1}), VirtualMac::refusedWrite);
    // Unlike the fan test gate, this refusal covers target keys as well.
    EXPECT_EQ(write(mac, "F1Tg", smcvalue::flt(5000)), VirtualMac::refusedWrite);
    EXPECT_EQ(mac.number("F0md"), 0.0);
    mac.apply(command("refuse-writes off"));
    EXPECT_EQ(write(mac, "F0md", {1}), success);
}

TEST(VirtualMac, ManualFanKeepsItsTargetAndAutomaticShowsTheFirmwares) {
    VirtualMac mac(*findModel("Mac17,9"));
    ASSERT_EQ(write(mac, "F0md", {1}), success);
    ASSERT_EQ(write(mac, "F0Tg", smcvalue::flt(6000)), success);
    // Fan 0 is manual and fan 1 automatic under the same fixed temperature, so only the mode can
    // make their targets differ.
    mac.apply(command("temp 90"));
    run(mac, 20);
    EXPECT_EQ(mac.number("F0Tg"), 6000.0);
    EXPECT_NEAR(*mac.number("F0Ac"), 6000, 20);
    // Works out to about 5415.8, well away from fan 0's 6000, so mixing up the two fans would
    // show.
    const double firmware = 2317 + 5509 * 0.75 * 0.75;
    EXPECT_NEAR(*mac.number("F1Tg"), firmware, 0.01);
    EXPECT_NEAR(*mac.number("F1Ac"), firmware, 20);
    EXPECT_GT(*mac.number("PDTR"), 0);
    // The uptime is a sum of 200 ticks cut to whole seconds, so rounding may leave it at 19.
    EXPECT_NEAR(*mac.number("CLKS"), 20, 1);
}

TEST(VirtualMac, PinnedTemperatureShowsAtOnce) {
    VirtualMac mac(*findModel("Mac18,5"));
    // Gathers the distinct readings: pinned sensors collapse to a single value, while free ones
    // must all differ for the set to be as large as the sensor list.
    const auto chips = [&] {
        std::set<double> values;
        for (const ChipSensor& sensor : mac.model().chipSensors)
            values.insert(*mac.number(sensor.key));
        return values;
    };
    EXPECT_EQ(mac.apply(command("temp 77.5")),
              (std::pair<bool, std::string>{true, "chip sensors pinned at 77.5 °C"}));
    EXPECT_EQ(chips(), std::set<double>{77.5});
    // A second of full load would heat a free chip, so the unchanged reading shows that the pin
    // holds through ticks too.
    run(mac, 1, 1);
    EXPECT_EQ(chips(), std::set<double>{77.5});
    EXPECT_EQ(mac.apply(command("temp free")),
              (std::pair<bool, std::string>{true, "chip sensors follow the model"}));
    EXPECT_EQ(chips().size(), mac.model().chipSensors.size());
}

TEST(VirtualMac, StalledFanStopsTurning) {
    VirtualMac mac(*findModel("Mac17,9"));
    EXPECT_EQ(mac.apply(command("stall 1 on")),
              (std::pair<bool, std::string>{true, "fan 1 stalled"}));
    // A stalled fan does not stop at once; six seconds let it run down to exactly 0. Fan 0 shows
    // that the stall stays with one fan.
    run(mac, 6);
    EXPECT_EQ(mac.number("F1Ac"), 0.0);
    EXPECT_GT(*mac.number("F0Ac"), 2300);
    EXPECT_EQ(mac.apply(command("stall 1 off")),
              (std::pair<bool, std::string>{true, "fan 1 turns again"}));
    run(mac, 20);
    EXPECT_GT(*mac.number("F1Ac"), 2300);
    // Fans count from 0, so 2 is the first number out of range on a Mac with two.
    EXPECT_EQ(mac.apply(command("stall 2 on")),
              (std::pair<bool, std::string>{false, "no fan 2 on Mac17,9 (it has 2)"}));
}

TEST(VirtualMac, ReadingsOfTheSystem) {
    VirtualMac mac(*findModel("Mac17,9"));
    EXPECT_EQ(mac.powerSource(), "AC Power");
    EXPECT_EQ(mac.gpuBusy(), 0);
    EXPECT_EQ(mac.pressure(), 0);
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"power battery", "power source Battery Power"},
        {"gpu 40", "GPU busy 40.0 %"},
        {"pressure 2", "thermal pressure pinned at 2 (heavy)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mac.apply(command(c.line)).second, c.reply);
    EXPECT_EQ(mac.powerSource(), "Battery Power");
    EXPECT_EQ(mac.gpuBusy(), 40);
    EXPECT_EQ(mac.pressure(), 2);

    const Case back[] = {
        {"power none", "power source unknown"},
        {"gpu free", "GPU free"},
        {"pressure free", "thermal pressure follows the temperature"},
        {"temp 99", "chip sensors pinned at 99.0 °C"},
    };
    for (const Case& c : back)
        EXPECT_EQ(mac.apply(command(c.line)).second, c.reply);
    EXPECT_EQ(mac.powerSource(), std::nullopt);
    EXPECT_EQ(mac.gpuBusy(), 0);
    // The earlier pin at level 2 is gone by now, so this 2 comes from the temperature, and without
    // a tick in between.
    EXPECT_EQ(mac.pressure(), 2) << "99 °C is heavy pressure";
    mac.apply(command("power ac"));
    EXPECT_EQ(mac.powerSource(), "AC Power");
}

TEST(VirtualMac, ALoadScriptDrivesTheChipTheGpuAndTheCpuCounters) {
    VirtualMac mac(*findModel("Mac17,9"));
    EXPECT_FALSE(mac.cpuTicks());
    // Nothing has been staged yet, so there is no script to start.
    EXPECT_EQ(mac.apply(command("load start")).first, false);
    EXPECT_EQ(mac.apply(command("load begin")),
              (std::pair<bool, std::string>{true, "load script begun"}));
    mac.apply(command("load add 100,40 100,40"));
    EXPECT_EQ(mac.apply(command("load add 0,0")),
              (std::pair<bool, std::string>{true, "load script of 3 s so far"}));
    EXPECT_EQ(mac.apply(command("load start")),
              (std::pair<bool, std::string>{true, "load script of 3 s running, repeating"}));
    // The first step counts from the moment of starting, before any tick.
    EXPECT_EQ(mac.gpuBusy(), 40);
    const double idle = mac.hottest();
    // Two seconds at full load (the host's own load says idle), then one idle.
    run(mac, 2, 0);
    EXPECT_GT(mac.hottest(), idle + 3);
    // At 2 s the script is in its third step, 0,0. At 3 s it wraps round to the first, which gives
    // 40 again.
    EXPECT_EQ(mac.gpuBusy(), 0);
    run(mac, 1, 1);
    EXPECT_EQ(mac.gpuBusy(), 40); // repeating
    const auto ticks = mac.cpuTicks();
    ASSERT_TRUE(ticks);
    // Two seconds at 100 % make 200 busy ticks and the third makes 100 idle ones. The host share
    // of 1 passed for that third second must not count, or busy would reach 300.
    EXPECT_NEAR((*ticks)[0], 200, 1);
    EXPECT_NEAR((*ticks)[2], 100, 1);
    EXPECT_EQ(mac.apply(command("load free")),
              (std::pair<bool, std::string>{true, "load follows the host"}));
    EXPECT_FALSE(mac.cpuTicks());
    EXPECT_EQ(mac.gpuBusy(), 0);
}

TEST(VirtualMac, TheSameScriptRunsTheSameTwice) {
    // Builds a new Mac with the same seed on every call and records one reading a second, 120 in
    // all, or 40 rounds of the three-step script.
    const auto hottest = [](Realism realism) {
        VirtualMac mac(*findModel("Mac17,9"), 1, realism);
        mac.runScript({{90, 30}, {90, 30}, {10, 0}});
        std::vector<double> temps;
        for (int second = 0; second < 120; ++second) {
            run(mac, 1);
            temps.push_back(mac.hottest());
        }
        return temps;
    };
    // The readings are compared exactly, with no tolerance, so any source of chance outside the
    // seed would show. Both realism settings are run, with the extras off and on.
    for (const Realism realism : {Realism{}, Realism{true, true}})
        EXPECT_EQ(hottest(realism), hottest(realism));
}
