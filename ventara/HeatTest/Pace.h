#pragma once

#include "FanCore/Text/Clock.h"

#include <chrono>

/// A rhythm of whole seconds from a fixed start on the monotonic clock. Each
/// wait ends at start + k seconds, so a slow step shortens the next sleep
/// instead of shifting every later one, and a wall clock set back or forward
/// moves nothing.
class Pace {
  public:
    /// A rhythm starting now on `clock`'s monotonic time (the machine's
    /// unless a test steps its own).
    explicit Pace(::Clock& clock = ::Clock::system()) : clock_(&clock), start_(clock.steady()) {}
    /// A rhythm that started at `start` on the machine's monotonic clock.
    explicit Pace(Moment start) : clock_(&::Clock::system()), start_(start) {}

    Moment start() const { return start_; }

    /// The moment start + `second` seconds.
    Moment deadline(long second) const { return start_ + std::chrono::seconds(second); }

    /// Sleeps until deadline(second), not sleeping at all when it has passed,
    /// and answers how long after the deadline it returned (never negative).
    Moment::duration waitUntil(long second) const;

    /// Seconds since the start.
    double elapsed() const;

  private:
    ::Clock* clock_;
    Moment start_;
};
