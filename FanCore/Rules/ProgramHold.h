#pragma once

#include "FanCore/Telemetry/ProcSample.h"
#include "FanCore/Text/Clock.h"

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
    std::unordered_map<std::string, std::optional<Moment>> lastSeen_;
};
