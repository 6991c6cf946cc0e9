#pragma once

// Records for the history tests: a second of the service built from the
// few fields a case sets.

#include "FanCore/Control/Status.h"
#include "FanCore/Text/Time.h"
#include "tests/LocalZone.h"

#include <optional>
#include <string>
#include <vector>

namespace History::fixture {

using UtcZone = testing_support::LocalZone;

/// 2025-03-07 14:00:00 UTC.
inline constexpr double t0 = 1741356000;

/// One second of the service; fields left out are as a steady second has
/// them: balanced, steering at 40 %, 60 °C, no error, no rule.
struct Second {
    double at = 0; // seconds after t0
    Mode mode = Mode::balanced;
    std::optional<double> target = 40;
    bool safety = false;
    std::optional<std::string> error{};
    std::optional<std::string> rule{};
    std::optional<double> temp = 60;
    double busy = 10;
    std::optional<double> gpu{};
    std::optional<std::vector<AppHeat>> apps{};
};

inline Status record(const Second& s) {
    // Two fans at 0 % of their range and one at half of it.
    Status r(text::fromEpochSeconds(t0 + s.at), s.temp, s.busy, s.mode, s.target, s.safety,
             {Status::FanInfo(1000, 1000, 5000), Status::FanInfo(3000, 1000, 5000)}, s.error);
    r.rule = s.rule;
    r.gpu = s.gpu;
    r.apps = s.apps;
    return r;
}

} // namespace History::fixture
