#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vmac {

/// The host's CPU time counters from the "cpu" line of /proc/stat, in ticks.
struct CPUTimes {
    uint64_t busy = 0;  // user, nice, system, irq, softirq, steal
    uint64_t total = 0; // busy plus idle and iowait
};

/// Reads the all-CPU line of a /proc/stat text; absent when there is none or
/// it has fewer than the four classic counters.
std::optional<CPUTimes> parseCPUTimes(std::string_view stat);

/// The busy share between two readings, 0 to 1; absent when no time passed
/// or the counters went backwards.
std::optional<double> busyShare(const CPUTimes& before, const CPUTimes& after);

/// The busy share of all the host's CPUs since the previous sample: what
/// heats the virtual chip.
class HostLoad {
  public:
    explicit HostLoad(std::string path = "/proc/stat");

    /// The busy share since the previous sample; absent on the first sample,
    /// when the file cannot be read, or when no tick passed in between.
    std::optional<double> sample();

  private:
    std::string path_;
    std::optional<CPUTimes> last_;
    std::string buffer_;
};

} // namespace vmac
