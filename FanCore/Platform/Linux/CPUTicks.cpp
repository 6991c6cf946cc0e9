#include "FanCore/Platform/Linux/VMacClient.h"
#include "FanCore/Platform/Machine.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

// /proc/stat's per-CPU lines ("cpuN user nice system idle iowait irq softirq
// steal guest guest_nice", in clock ticks) mapped onto the Mac's four
// counters:
//   user   = user (guest time is already part of it)
//   system = system + irq + softirq: the CPU is busy serving the kernel
//   idle   = idle + iowait: waiting for I/O leaves the CPU free to run others
//   nice   = nice (guest_nice is already part of it)
// steal (time the hypervisor gave to other machines) is left out: it is
// neither this machine's work nor its idle time, and counting it either way
// would skew the busy share. Each sum is cut to 32 bits, so the counters wrap
// around as the Mac's do.
//
// A virtual Mac that runs a load script is heated by that script, not by
// this machine: its own counters then stand for the Mac's.
namespace platform {

namespace {

// Reads one unsigned decimal field; false at the end of the line.
bool nextNumber(const char*& p, const char* end, uint64_t& value) {
    while (p < end && *p == ' ')
        ++p;
    if (p == end || *p < '0' || *p > '9') return false;
    value = 0;
    while (p < end && *p >= '0' && *p <= '9')
        value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    return true;
}

} // namespace

std::optional<std::vector<uint32_t>> cpuTicks() {
    {
        vmac::Request request{};
        request.op = vmac::Op::cpuTicks;
        vmac::Reply reply{};
        if (vmac::Client::shared().exchange(request, reply) && reply.status == 0 &&
            reply.length == 4 * sizeof(uint32_t)) {
            std::vector<uint32_t> ticks(4);
            std::memcpy(ticks.data(), reply.payload, reply.length);
            return ticks;
        }
    }
    // The file is read whole: the per-CPU lines come first, but their length
    // is unknown. The buffer is kept for the next call.
    static std::mutex mutex;
    static std::string data;
    std::lock_guard lock(mutex);

    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (data.size() < 8192) data.resize(8192);
    size_t size = 0;
    for (;;) {
        if (size == data.size()) data.resize(data.size() * 2);
        const ssize_t got = read(fd, data.data() + size, data.size() - size);
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    close(fd);

    std::vector<uint32_t> ticks;
    const char* p = data.data();
    const char* const end = p + size;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!lineEnd) lineEnd = end;
        // "cpuN ..." lines only; the first line ("cpu  ...") is the total.
        if (lineEnd - p > 3 && std::memcmp(p, "cpu", 3) == 0 && p[3] >= '0' && p[3] <= '9') {
            const char* q = p + 3;
            while (q < lineEnd && *q >= '0' && *q <= '9')
                ++q;
            uint64_t field[8] = {};
            int fields = 0;
            while (fields < 8 && nextNumber(q, lineEnd, field[fields]))
                ++fields;
            // Older kernels give fewer columns; the missing ones count as 0.
            if (fields < 4) return std::nullopt;
            const uint64_t user = field[0], nice = field[1], system = field[2], idle = field[3];
            const uint64_t iowait = field[4], irq = field[5], softirq = field[6];
            ticks.push_back(static_cast<uint32_t>(user));
            ticks.push_back(static_cast<uint32_t>(system + irq + softirq));
            ticks.push_back(static_cast<uint32_t>(idle + iowait));
            ticks.push_back(static_cast<uint32_t>(nice));
        }
        p = lineEnd + 1;
    }
    if (ticks.empty()) return std::nullopt;
    return ticks;
}

} // namespace platform
