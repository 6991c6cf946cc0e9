/*
 * Drives the ventara-vmac program through the platform functions, FanController and raw vmac
 * clients, and checks that readings, refusals, notices and restarts come out as expected. A test
 * starts a VirtualMac, changes its state with ctl commands and reads the effect back through the
 * client side. The platform functions reach it over the process's socket, so only one virtual Mac
 * may run there at a time; tests that need another path use a temporary folder and talk to it
 * directly. Fan speeds and departures take time to show, so these are polled, while values set by
 * ctl are checked at once.
 */
#include "FanCore/Hardware/FanController.h"
#include "FanCore/Hardware/KnownHardware.h"
#include "FanCore/Platform/Linux/VMacClient.h"
#include "FanCore/Platform/Machine.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCError.h"
#include "FanCore/SMC/SMCRecord.h"
#include "tests/Harness.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The virtual Mac proven through the platform seam of this process, as the
// programs see it. Every test starts its own on the process's socket.

using harness::VirtualMac;

namespace {

// Shares its name with the system call. A call without arguments picks this one, and code that
// wants the system call writes ::socket.
const std::string& socket() {
    return harness::processSocket();
}

// As on a Mac, only root may write to the virtual Mac's SMC.
constexpr const char* writesNeedRoot = "writing to the SMC needs root";

// Registers a new token on each call, since the state can only be asked for with one. Absent when
// either step fails, which is how a missing virtual Mac is told from pressure 0.
std::optional<int> pressure() {
    int32_t token = 0;
    uint64_t state = 0;
    if (platform::thermalRegister(&token) != 0 || platform::thermalState(token, &state) != 0) {
        return std::nullopt;
    }
    return int(state);
}

// The next notice on a subscribed connection, waiting at most 10 s.
std::optional<vmac::PowerNotice> nextNotice(int fd) {
    // poll returns 0 on a timeout and -1 on an error, so anything but 1 means no notice. Waiting
    // first keeps a lost notice from blocking the test in the read.
    pollfd ready{fd, POLLIN, 0};
    vmac::PowerNotice notice{};
    if (poll(&ready, 1, 10000) != 1 || !vmac::Client::readNotice(fd, notice)) return std::nullopt;
    return notice;
}

// Acknowledges a sleep notice; `argument` must be the one that notice carried. A failed ASSERT
// leaves only this helper, so the calling test runs on.
void allow(uint64_t argument) {
    vmac::Request request{};
    request.op = vmac::Op::allowPowerChange;
    request.value = argument;
    vmac::Reply reply{};
    ASSERT_TRUE(vmac::Client::shared().exchange(request, reply));
}

} // namespace

TEST(VirtualMacEndToEnd, ModelsShowTheirHardwareThroughTheSeam) {
    struct Case {
        const char* model;
        HardwareProfile profile;
    };
    // The second field is the ending of the fan mode key: "md" gives F0md on Mac17,9, "Md" gives
    // F0Md on Mac14,2. The last is the number of chip sensors, compared below with the readings
    // found.
    const Case cases[] = {
        {"Mac17,9", {"Mac17,9", "md", false, 2, {2317, 2317}, {7826, 7826}, 65}},
        {"Mac18,5", {"Mac18,5", "md", false, 1, {1000}, {4900}, 48}},
        {"Mac14,2", {"Mac14,2", "Md", true, 2, {1200, 1200}, {5700, 6200}, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Lives for one pass of the loop, so the socket is free again before the next model starts
        // on it.
        VirtualMac mac(c.model, socket());
        EXPECT_EQ(platform::hardwareModel(), c.model);
        FanController fc;
        EXPECT_EQ(fc.hardwareProfile(), c.profile);
        for (const HardwareProfile& known : KnownHardware::profiles()) {
            if (known.model == c.model) {
                EXPECT_EQ(known, c.profile);
            }
        }

        // The listing and the SMC's own count must agree, as "#KEY" holds the number of keys.
        // Reading each key also proves that no listed key is unreadable.
        const auto keys = fc.smc.allKeys();
        EXPECT_EQ(fc.smc.number("#KEY"), double(keys.size()));
        std::set<std::string> types;
        for (const std::string& key : keys)
            types.insert(fc.smc.read(key).type);
        for (const char* type : {"flt", "ui8", "ui16", "ui32", "fpe2", "sp78"}) {
            EXPECT_TRUE(types.count(type)) << type;
        }
        const auto temps = fc.chipTemps();
        EXPECT_EQ(temps.all.size(), size_t(c.profile.chipKeys));
        EXPECT_TRUE(temps.cpu && temps.gpu);
        // Each call takes a new reading, so the two limits are checked on two readings, not on
        // one.
        EXPECT_GT(*fc.chipTemp(), 30);
        EXPECT_LT(*fc.chipTemp(), 100);
    }
}

TEST(VirtualMacEndToEnd, ModeWritesWaitForTheFanTestFlag) {
    REQUIRE_ROOT(writesNeedRoot);
    VirtualMac mac("Mac14,2", socket());
    FanController fc;
    // Waits that the controller makes through this hook return at once. The fan itself still needs
    // real time, hence the polling further down.
    fc.sleeper = [](double) {};
    // Refused until "Ftst" is set; the controller's unlock sets it and retries.
    EXPECT_THROW(fc.smc.writeNumber("F0Md", 1), SMCError);
    // The refused write must leave the flag alone, so that the 1 seen after setManual can only
    // come from the controller's unlock.
    EXPECT_EQ(fc.smc.number("Ftst"), 0);
    fc.setManual(1, 3000);
    EXPECT_EQ(fc.smc.number("Ftst"), 1);
    EXPECT_TRUE(fc.fan(1).manual);
    EXPECT_EQ(fc.fan(1).target, 3000);
    // The fan follows with a lag of seconds: only its direction is waited for.
    EXPECT_TRUE(harness::waitUntil([&] { return fc.fan(1).actual > 2000; }, 20));
    fc.restoreAuto();
    EXPECT_EQ(fc.smc.number("Ftst"), 0);
    EXPECT_FALSE(fc.fan(1).manual);
}

TEST(VirtualMacEndToEnd, RefusedWrites) {
    REQUIRE_ROOT(writesNeedRoot);
    VirtualMac mac("Mac17,9", socket());
    FanController fc;
    EXPECT_EQ(mac.ctlOrThrow({"refuse-writes", "on"}), "SMC writes refused\n");
    try {
        fc.setManual(0, 4000);
        ADD_FAILURE() << "the write went through";
    } catch (const SMCError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write SMC key F0md (code 134)");
    }
    EXPECT_FALSE(fc.fan(0).manual);
    mac.ctlOrThrow({"refuse-writes", "off"});
    fc.setManual(0, 4000);
    EXPECT_TRUE(fc.fan(0).manual);
}

// Forks a child that gives up root and tries the same write over the socket and over the shared
// page. The child reports by exit code: 3 for the change of user, 4 for the read, 5 for the socket
// write, 6 for the page write, 0 when all went as expected.
TEST(VirtualMacEndToEnd, WritesNeedRoot) {
    REQUIRE_ROOT("needs root to act as another user");
    harness::TempDir dir;
    // The other user must be able to pass through the folder to reach the socket.
    chmod(dir.path().c_str(), 0755);
    VirtualMac mac("Mac17,9", dir / "vmac.sock");
    const pid_t child = fork();
    // The group is changed first, because after setuid the process would no longer have the right
    // to do so. The child leaves by _exit, so the parent's VirtualMac and TempDir are not
    // destroyed in it.
    if (child == 0) {
        // As nobody: reading works, writing answers kIOReturnNotPrivileged.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        using namespace smcrecord;
        // A client of its own, made after the change of user, so that it doesn't reuse a
        // connection opened as root.
        vmac::Client client(mac.socket());
        vmac::Request request{};
        request.op = vmac::Op::smcCall;
        request.length = vmac::payloadSize;
        store32(request.payload, keyOffset, fourCC("F0md"));
        store32(request.payload, dataSizeOffset, 1);
        request.payload[commandOffset] = keyInfo;
        vmac::Reply reply{};
        // Three layers can fail: the exchange, the call's status and the SMC's result byte. A read
        // that passes all three shows that a later refusal concerns writing alone.
        if (!client.exchange(request, reply) || reply.status != 0 ||
            reply.payload[resultOffset] != 0) {
            _exit(4);
        }
        // Key and data size stay in the payload from the read; only the command and the one value
        // byte change.
        request.payload[commandOffset] = writeKey;
        request.payload[bytesOffset] = 1;
        if (!client.exchange(request, reply) || reply.status != int32_t(0xE00002C1)) _exit(5);
        // The same over the shared page.
        int32_t status = 0;
        if (!client.smcCall(0, request.payload, reply.payload, status) ||
            status != int32_t(0xE00002C1) || !client.channelOpen()) {
            _exit(6);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(VirtualMacEndToEnd, StalledFanStopsWhateverItsTarget) {
    REQUIRE_ROOT(writesNeedRoot);
    VirtualMac mac("Mac17,9", socket());
    FanController fc;
    fc.setManual(1, 5000);
    EXPECT_TRUE(harness::waitUntil([&] { return fc.fan(1).actual > 4000; }, 20));
    EXPECT_EQ(mac.ctlOrThrow({"stall", "1", "on"}), "fan 1 stalled\n");
    EXPECT_TRUE(harness::waitUntil([&] { return fc.fan(1).actual == 0; }, 10));
    EXPECT_EQ(fc.fan(1).target, 5000);
    // The other fan must be untouched. Its minimum is 2317, and the limit of 2300 leaves a little
    // room below that.
    EXPECT_GT(fc.fan(0).actual, 2300);
    mac.ctlOrThrow({"stall", "1", "off"});
    // Above the minimum of 2317, so the fan is heading for its kept target of 5000 again and not
    // merely idling.
    EXPECT_TRUE(harness::waitUntil([&] { return fc.fan(1).actual > 2317; }, 20));
    fc.restoreAuto();
}

// Needs no root, as it changes the virtual Mac by ctl and only reads the SMC.
TEST(VirtualMacEndToEnd, PinnedTemperatureDrivesFirmwareAndPressure) {
    VirtualMac mac("Mac18,5", socket());
    FanController fc;
    EXPECT_EQ(mac.ctlOrThrow({"temp", "99"}), "chip sensors pinned at 99.0 °C\n");
    const auto temps = fc.chipTemps();
    EXPECT_EQ(temps.all.size(), 48u);
    for (const auto& [key, value] : temps.all)
        EXPECT_EQ(value, 99.0) << key;
    EXPECT_EQ(fc.chipTemp(), 99.0);
    // The firmware's curve speeds the fan up in automatic mode.
    EXPECT_TRUE(
        harness::waitUntil([&] { return fc.fan(0).target > 4500 && fc.fan(0).actual > 3000; }, 20));
    EXPECT_TRUE(harness::waitUntil([] { return pressure() == 2; }));

    mac.ctlOrThrow({"temp", "4.9"});
    EXPECT_EQ(fc.chipTemp(), std::nullopt) << "an implausible reading is ignored";
    mac.ctlOrThrow({"temp", "free"});
    EXPECT_GT(fc.chipTemps().all.size(), 0u);
    // The set drops equal values: sensors still pinned would leave one entry.
    std::set<double> values;
    for (const auto& [key, value] : fc.chipTemps().all)
        values.insert(value);
    EXPECT_GT(values.size(), 1u) << "free sensors differ from each other";
}

TEST(VirtualMacEndToEnd, SystemReadingsAndTheirAbsence) {
    {
        VirtualMac mac("Mac17,9", socket());
        EXPECT_EQ(platform::providingPowerSource(), "AC Power");
        EXPECT_EQ(platform::gpuUtilizations(), std::vector<double>{0});
        mac.ctlOrThrow({"power", "battery"});
        mac.ctlOrThrow({"gpu", "62.5"});
        mac.ctlOrThrow({"pressure", "3"});
        EXPECT_EQ(platform::providingPowerSource(), "Battery Power");
        EXPECT_EQ(platform::gpuUtilizations(), std::vector<double>{62.5});
        EXPECT_EQ(pressure(), 3);
        // With the pressure freed it follows the temperature again, so pinning 40 °C makes the
        // expected 0 certain; 99 °C gives 2 in the test above.
        mac.ctlOrThrow({"power", "none"});
        mac.ctlOrThrow({"pressure", "free"});
        mac.ctlOrThrow({"temp", "40"});
        EXPECT_EQ(platform::providingPowerSource(), std::nullopt);
        EXPECT_EQ(pressure(), 0);
    }
    // No virtual Mac: a machine without the SMC service and without readings.
    uint32_t connection = 0;
    EXPECT_EQ(platform::smcService().open(&connection), -1);
    try {
        FanController fc;
        ADD_FAILURE() << "opened an SMC that is not there";
    } catch (const SMCError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot open AppleSMC (code -1)");
    }
    EXPECT_EQ(platform::hardwareModel(), "");
    EXPECT_EQ(pressure(), std::nullopt);
    EXPECT_EQ(platform::gpuUtilizations(), std::nullopt);
}

// The sleep command ends only after both acknowledgements, so the notices have to be taken and
// answered in order while it runs: may-sleep, then will-sleep.
TEST(VirtualMacEndToEnd, SleepAndWakeReachSubscribers) {
    VirtualMac mac("Mac17,9", socket());
    // Has to come before the sleep command, which counts its subscribers: "1 of 1" is this
    // connection.
    const int fd = vmac::Client::shared().subscribe();
    ASSERT_GE(fd, 0);
    // ctl sleep waits for the acknowledgements, so it runs in the background.
    harness::Process sleeping(harness::binary("ventara-vmac"),
                              {"ctl", "--socket", socket(), "sleep"});
    const auto maySleep = nextNotice(fd);
    ASSERT_TRUE(maySleep);
    EXPECT_EQ(maySleep->messageType, vmac::canSystemSleep);
    allow(maySleep->argument);
    const auto willSleep = nextNotice(fd);
    ASSERT_TRUE(willSleep);
    EXPECT_EQ(willSleep->messageType, vmac::systemWillSleep);
    // Each notice has its own argument, so an answer to the first can't pass for an answer to the
    // second.
    EXPECT_NE(willSleep->argument, maySleep->argument);
    allow(willSleep->argument);
    const auto slept = sleeping.stop(0, 10);
    EXPECT_EQ(slept.status, 0);
    EXPECT_EQ(slept.out, "asleep; may-sleep acknowledged by 1 of 1, will-sleep by 1 of 1\n");

    EXPECT_EQ(mac.ctlOrThrow({"wake"}), "awake; powered-on sent to 1 subscriber\n");
    const auto woke = nextNotice(fd);
    ASSERT_TRUE(woke);
    EXPECT_EQ(woke->messageType, vmac::systemHasPoweredOn);
    // The virtual Mac may notice the closed connection a little late, so wake is sent repeatedly
    // until it reports no subscribers.
    close(fd);
    // A subscriber that left gets nothing more.
    EXPECT_TRUE(harness::waitUntil(
        [&] { return mac.ctlOrThrow({"wake"}) == "awake; powered-on sent to 0 subscribers\n"; }));
}

// `fc` is made before the stop and used after the new start, so its connection has to recover
// without being opened again by the test.
TEST(VirtualMacEndToEnd, ClientOutlivesARestart) {
    VirtualMac mac("Mac17,9", socket());
    FanController fc;
    EXPECT_EQ(fc.fans().size(), 2u);
    const auto stopped = mac.stop();
    EXPECT_NE(stopped.out.find("stopped"), std::string::npos);
    struct stat info {};
    EXPECT_NE(lstat(socket().c_str(), &info), 0) << "the socket file is removed at exit";
    EXPECT_EQ(platform::hardwareModel(), "");
    EXPECT_TRUE(fc.fans().empty()) << "no fan count without an SMC";
    mac.start();
    // The same connection handle and thermal token keep working.
    EXPECT_EQ(platform::hardwareModel(), "Mac17,9");
    EXPECT_EQ(fc.fans().size(), 2u);
    EXPECT_EQ(fc.chipTemps().all.size(), 65u);
}

TEST(VirtualMacEndToEnd, CommandLine) {
    VirtualMac mac("Mac17,9", socket());
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* out;
        const char* err;
    };
    // A success writes to standard output alone, a usage error to standard error alone with status
    // 2. Fans count from 0, so "2" is one past the end on a Mac with two.
    const Case cases[] = {
        {{"gpu", "40"}, 0, "GPU busy 40.0 %\n", ""},
        {{"stall", "2", "on"}, 2, "", "ventara-vmac: no fan 2 on Mac17,9 (it has 2)\n"},
        {{"pressure", "5"}, 2, "", "ventara-vmac: usage: pressure <0-4>|free\n"},
        {{"explode"}, 2, "", "ventara-vmac: unknown command \"explode\"\n"},
        {{"temp", std::string(90, '1')}, 2, "", "ventara-vmac: command longer than 80 bytes\n"},
    };
    for (const Case& c : cases) {
        const auto result = mac.ctl(c.words);
        EXPECT_EQ(result.status, c.status) << c.words[0];
        EXPECT_EQ(result.out, c.out) << c.words[0];
        EXPECT_EQ(result.err, c.err) << c.words[0];
    }
    const auto bin = harness::binary("ventara-vmac");
    // Status 1, not 2: the command is well formed, but nothing answers.
    const auto nobody = harness::run(bin, {"ctl", "--socket", "/nonexistent/vmac.sock", "wake"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_EQ(nobody.err, "ventara-vmac: no virtual Mac answers at /nonexistent/vmac.sock\n");
    EXPECT_EQ(harness::run(bin, {"serve", "--model", "Mac1,1"}).err,
              "ventara-vmac: unknown model Mac1,1 (known: Mac17,9, Mac18,5, Mac14,2)\n");
    EXPECT_EQ(harness::run(bin, {}).status, 2);
    // A second one on a socket that answers is refused; the first goes on.
    const auto second = harness::run(bin, {"serve", "--socket", socket()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "ventara-vmac: a virtual Mac already answers at " + socket() + "\n");
    EXPECT_TRUE(harness::vmacAnswers(socket()));
}

TEST(VirtualMacEndToEnd, TakesOverAStaleSocketButNoOtherFile) {
    harness::TempDir dir;
    // A socket file nobody listens on, as a killed virtual Mac leaves behind.
    const std::string stale = dir / "stale.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file. Without a listen, and with the descriptor closed, the file
    // stays behind and connections to it are refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    {
        VirtualMac mac("Mac18,5", stale);
        EXPECT_TRUE(harness::vmacAnswers(stale));
    }
    const std::string other = dir / "notes.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the program runs.
    std::ofstream(other) << "keep me\n";
    const auto refused =
        harness::run(harness::binary("ventara-vmac"), {"serve", "--socket", other});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ventara-vmac: " + other + " exists and is not a socket\n");
    std::ifstream kept(other);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
}

namespace {

// A read of the key count ("#KEY") through `client`'s SMC calls: key
// information, then the value; the reply's bytes, or absent.
std::optional<std::vector<uint8_t>> readKeyCount(vmac::Client& client) {
    using namespace smcrecord;
    uint8_t in[vmac::payloadSize] = {}, out[vmac::payloadSize] = {};
    store32(in, keyOffset, fourCC("#KEY"));
    in[commandOffset] = keyInfo;
    int32_t status = -1;
    if (!client.smcCall(0, in, out, status) || status != 0) return std::nullopt;
    // The read needs the value's size, which the key information reply has just given, so its four
    // bytes are copied into the request.
    std::memcpy(in + dataSizeOffset, out + dataSizeOffset, 4);
    in[commandOffset] = readKey;
    if (!client.smcCall(0, in, out, status) || status != 0) return std::nullopt;
    return std::vector<uint8_t>(out, out + vmac::payloadSize);
}

} // namespace

TEST(VirtualMacEndToEnd, SharedPageAnswersAsTheSocketDoes) {
    VirtualMac mac("Mac18,5", socket());
    vmac::Client client(mac.socket());
    const auto viaPage = readKeyCount(client);
    ASSERT_TRUE(viaPage);
    // An open channel shows that the page was in use, so that the comparison below is between two
    // different routes.
    EXPECT_TRUE(client.channelOpen());

    using namespace smcrecord;
    vmac::Request request{};
    request.op = vmac::Op::smcCall;
    request.length = vmac::payloadSize;
    // Brings the data size along from the earlier reply; command and key are then set for a new
    // read.
    std::memcpy(request.payload, viaPage->data(), vmac::payloadSize);
    request.payload[commandOffset] = readKey;
    store32(request.payload, keyOffset, fourCC("#KEY"));
    vmac::Reply reply{};
    ASSERT_TRUE(client.exchange(request, reply));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(reply.payload, reply.payload + vmac::payloadSize), *viaPage);
    // Two equal replies would prove little if both held zero.
    EXPECT_NE(load32(viaPage->data(), bytesOffset), 0u) << "a key count of zero";
}

TEST(VirtualMacEndToEnd, SharedPageEndsWithTheVirtualMacAndComesBackWithIt) {
    VirtualMac mac("Mac18,5", socket());
    vmac::Client client(mac.socket());
    ASSERT_TRUE(readKeyCount(client));
    mac.stop();
    // The failed call is what makes the client give up its channel, so it comes before the check
    // of channelOpen; the read after the restart opens it again.
    EXPECT_FALSE(readKeyCount(client));
    EXPECT_FALSE(client.channelOpen());
    mac.start();
    EXPECT_TRUE(readKeyCount(client));
    EXPECT_TRUE(client.channelOpen());
}

// Any user may connect, so the connections are bounded: one too many gets a
// refusal and the virtual Mac serves on.
TEST(VirtualMacEndToEnd, ConnectionsBeyondTheBoundAreRefused) {
    VirtualMac mac("Mac17,9", socket());
    const auto ask = [&](int fd) {
        vmac::Request request{};
        request.op = vmac::Op::model;
        vmac::Reply reply{};
        const bool answered = vmac::sendAll(fd, &request, sizeof request) &&
                              vmac::receiveAll(fd, &reply, sizeof reply);
        return answered ? std::optional<int32_t>(reply.status) : std::nullopt;
    };
    std::vector<int> held;
    // Asking on each connection before opening the next proves that it is being served and fills a
    // place.
    for (size_t i = 0; i < vmac::maxConnections; ++i) {
        const int fd = vmac::connectTo(socket());
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
        ASSERT_EQ(ask(fd), 0) << "connection " << i << " is served";
    }
    for (int extra = 0; extra < 3; ++extra) {
        const int fd = vmac::connectTo(socket());
        ASSERT_GE(fd, 0);
        vmac::Reply reply{};
        // No request is sent: the refusal arrives unasked.
        EXPECT_TRUE(vmac::receiveAll(fd, &reply, sizeof reply));
        EXPECT_EQ(reply.status, vmac::overConnectionLimit);
        close(fd);
    }
    for (int fd : held)
        close(fd);
    // Once the others are gone, a new connection is served again.
    int fd = -1;
    // Places free up only as the virtual Mac notices the closed connections, so early tries may be
    // refused. Each try closes the descriptor of the one before, and the last stays open for the
    // close below.
    ASSERT_TRUE(harness::waitUntil([&] {
        if (fd >= 0) close(fd);
        fd = vmac::connectTo(socket());
        return fd >= 0 && ask(fd) == 0;
    }));
    close(fd);
    EXPECT_TRUE(harness::vmacAnswers(socket()));
    EXPECT_EQ(mac.stop().status, 0);
}
