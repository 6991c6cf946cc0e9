/*
 * Answers questions about the machine's model, heat, GPU load and power source by sending one
 * request each to the shared vmac client. Two kinds of failure are kept apart: an exchange that
 * fails, and a reply that carries a nonzero status. The power source alone has a second way to an
 * answer, the supplies listed in sysfs, taken when the exchange itself fails. No state is held
 * here between calls.
 */
#include "FanCore/Platform/Machine.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

// True means that a reply came, not that the request succeeded: callers still have to look at
// reply.status.
bool ask(vmac::Op op, vmac::Reply& reply, uint32_t arg = 0) {
    vmac::Request request{};
    request.op = op;
    request.arg = arg;
    return vmac::Client::shared().exchange(request, reply);
}

// The reported length is capped at the payload's size, so a larger value cannot make the copy run
// past the array.
std::string payloadText(const vmac::Reply& reply) {
    const size_t length = reply.length < vmac::payloadSize ? reply.length : vmac::payloadSize;
    return std::string(reinterpret_cast<const char*>(reply.payload), length);
}

// A file that cannot be opened gives an empty line, which matches none of the values compared
// against below.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Without a virtual Mac, a Linux machine's own supplies tell whether it runs
// on mains power: an online "Mains" supply means AC, a discharging battery
// without one means battery.
std::optional<std::string> linuxPowerSource() {
    const std::string root = "/sys/class/power_supply";
    DIR* dir = opendir(root.c_str());
    if (!dir) return std::nullopt;
    bool sawMains = false, mainsOnline = false, sawBattery = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = root + "/" + entry->d_name;
        const std::string type = firstLine(base + "/type");
        if (type == "Mains") {
            sawMains = true;
            // One online supply is enough, and a later offline one does not undo it.
            mainsOnline = mainsOnline || firstLine(base + "/online") == "1";
        } else if (type == "Battery") {
            sawBattery = true;
        }
    }
    closedir(dir);
    // Mains goes first, so a laptop that is plugged in, with its battery listed too, reports AC. A
    // mains supply that is offline counts as battery power even when no battery was seen.
    if (mainsOnline) return "AC Power";
    if (sawBattery) return "Battery Power";
    if (sawMains) return "Battery Power";
    return std::nullopt;
}

} // namespace

std::string hardwareModel() {
    vmac::Reply reply{};
    if (!ask(vmac::Op::model, reply) || reply.status != 0) return "";
    return payloadText(reply);
}

int32_t thermalRegister(int32_t* token) {
    vmac::Reply reply{};
    // notify(3)'s NOTIFY_STATUS_FAILED when nothing answers.
    if (!ask(vmac::Op::thermalRegister, reply)) return 1000000;
    // The caller's token is left untouched unless the status is 0.
    if (reply.status == 0) *token = static_cast<int32_t>(reply.arg);
    return reply.status;
}

int32_t thermalState(int32_t token, uint64_t* state) {
    vmac::Reply reply{};
    if (!ask(vmac::Op::thermalState, reply, static_cast<uint32_t>(token))) return 1000000;
    if (reply.status == 0) *state = reply.value;
    return reply.status;
}

std::optional<std::vector<double>> gpuUtilizations() {
    vmac::Reply reply{};
    if (!ask(vmac::Op::gpu, reply) || reply.status != 0) return std::nullopt;
    // Whole doubles only: a length of 20 gives two values, and the last 4 bytes are dropped.
    const size_t count = std::min<size_t>(reply.length, vmac::payloadSize) / sizeof(double);
    std::vector<double> values(count);
    std::memcpy(values.data(), reply.payload, count * sizeof(double));
    return values;
}

std::optional<std::string> providingPowerSource() {
    vmac::Reply reply{};
    if (ask(vmac::Op::powerSource, reply)) {
        // A reply settles the matter even when it names no source; the sysfs supplies are not
        // asked then.
        if (reply.status != 0 || reply.length == 0) return std::nullopt;
        return payloadText(reply);
    }
    return linuxPowerSource();
}

} // namespace platform
