#pragma once

// Records and logs for the history tests: a second of the service built
// from the few fields a case sets, and the local zone held at UTC so that
// times and day files read the same on every machine.

#include "FanCore/Control/Status.h"
#include "FanCore/Text/Time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace History::fixture {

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

/// Holds the local zone at UTC while it lives.
class UtcZone {
  public:
    UtcZone() {
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

} // namespace History::fixture
