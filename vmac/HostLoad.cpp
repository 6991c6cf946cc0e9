#include "vmac/HostLoad.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vmac {

std::optional<CPUTimes> parseCPUTimes(std::string_view stat) {
    // The aggregate line comes first and starts "cpu " (per-CPU lines "cpu0").
    const size_t start = stat.find("cpu ");
    if (start != 0 && (start == std::string_view::npos || stat[start - 1] != '\n')) {
        return std::nullopt;
    }
    std::string_view line = stat.substr(start + 4);
    line = line.substr(0, line.find('\n'));
    uint64_t fields[10] = {};
    size_t count = 0;
    size_t at = 0;
    while (count < 10) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size() || line[at] < '0' || line[at] > '9') break;
        uint64_t value = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            value = value * 10 + uint64_t(line[at] - '0');
            ++at;
        }
        fields[count++] = value;
    }
    if (count < 4) return std::nullopt;
    // user nice system idle iowait irq softirq steal (guest time is inside user).
    CPUTimes times;
    times.busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    times.total = times.busy + fields[3] + fields[4];
    return times;
}

std::optional<double> busyShare(const CPUTimes& before, const CPUTimes& after) {
    if (after.total <= before.total || after.busy < before.busy) return std::nullopt;
    const double share = double(after.busy - before.busy) / double(after.total - before.total);
    return share > 1 ? 1.0 : share;
}

HostLoad::HostLoad(std::string path) : path_(std::move(path)) {
    buffer_.resize(4096);
}

std::optional<double> HostLoad::sample() {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Only the first line is needed; it fits the buffer whatever the CPU count.
    ssize_t got;
    do {
        got = read(fd, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return std::nullopt;
    const auto now = parseCPUTimes(std::string_view(buffer_.data(), size_t(got)));
    if (!now) return std::nullopt;
    std::optional<double> share;
    if (last_) share = busyShare(*last_, *now);
    // While no tick passed the older reading stays, so the next share covers
    // the whole interval.
    if (!last_ || now->total != last_->total) last_ = now;
    return share;
}

} // namespace vmac
