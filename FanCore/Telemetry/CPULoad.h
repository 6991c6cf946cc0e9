#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/// How busy the CPU has been since the previous sample. One sampler lives for
/// a whole service run and is used from one thread.
class CPULoad {
  public:
    /// Tick counters, four per CPU in the order user, system, idle, nice;
    /// absent when the query fails.
    using TickSource = std::function<std::optional<std::vector<uint32_t>>()>;

    /// Takes a first sample at once and drops its result, so the first
    /// `sample()` already covers the time since creation.
    explicit CPULoad(TickSource source = defaultSource());

    /// Percent of all CPU time that was busy (user, system or nice) since the
    /// previous successful sample, 0 to 100. A failed query gives 0 and keeps
    /// the previous counters; a change in the number of counters gives 0.
    double sample();

    /// The counters of the previous successful sample; absent before one.
    const std::optional<std::vector<uint32_t>>& last() const { return last_; }

    /// The platform's counters.
    static TickSource defaultSource();

  private:
    TickSource source_;
    std::optional<std::vector<uint32_t>> last_;
};
