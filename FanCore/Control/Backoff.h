#pragma once

#include "FanCore/Text/Clock.h"

#include <array>
#include <optional>

/// Counts failures to control the fans and, once they repeat, asks for a
/// growing hands-off period before the next try. Times are monotonic, so a
/// wall clock set back or forward never lengthens or ends a period.
class Backoff {
  public:
    /// The hands-off periods in seconds; from the fourth on, every one is the last.
    static constexpr std::array<double, 4> delays = {30, 60, 120, 300};
    /// The failure count at which hands-off periods begin.
    static constexpr int threshold = 3;

    /// Counts a failure. Absent below the threshold; otherwise starts a new
    /// hands-off period from `now` (replacing any old one) and answers its seconds.
    std::optional<double> failed(Moment now);

    /// True while a hands-off period is set and `now` is before its end. Never
    /// clears the period.
    bool blocked(Moment now) const;

    /// Forgets all failures and periods after a good second of control.
    void succeeded();
    /// The same as succeeded(), for a fresh start.
    void reset();

    /// Failures since the last success or reset.
    int failures = 0;
    /// The end of the current hands-off period.
    std::optional<Moment> until;

  private:
    /// Hands-off periods started so far; picks the next delay.
    int step = 0;
};
