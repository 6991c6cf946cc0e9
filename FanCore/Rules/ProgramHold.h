#pragma once

#include "FanCore/Telemetry/ProcSample.h"
#include "FanCore/Text/Clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/// When the programs that rules name were last seen running, on the
/// monotonic clock. A program rule stays in force for `holdSeconds` after
/// its program was last seen, so a program that restarts, or a gap between
/// two runs, does not flap the fans. A plain value, used from one thread.
class ProgramHold {
  public:
    static constexpr double holdSeconds = 30;

    /// The names to look for; a name still watched keeps when it was seen,
    /// the others are forgotten.
    void watch(const std::vector<std::string>& names);

    /// A process snapshot taken at `at`: every watched name in it was seen then.
    void saw(const std::vector<ProcSample>& processes, Moment at);

    /// Whether `name` was seen at most `holdSeconds` before `now`.
    bool holds(const std::string& name, Moment now) const;

    bool empty() const { return lastSeen_.empty(); }

  private:
    // Whether a process's name may be watched, told from its first byte and
    // its length: a snapshot holds a thousand processes and rules name few
    // programs, so most names are passed over without being hashed.
    bool mayBeWatched(const std::string& name) const;

    std::unordered_map<std::string, std::optional<Moment>> lastSeen_;
    std::array<bool, 256> firstBytes_{};
    // Bit n for a watched name of n bytes; bit 63 for every longer one.
    uint64_t lengths_ = 0;
};
