#pragma once

#include <chrono>

/// A rhythm of whole seconds from a fixed start on the monotonic clock. Each
/// wait ends at start + k seconds, so a slow step shortens the next sleep
/// instead of shifting every later one, and a wall clock set back or forward
/// moves nothing.
class Pace {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Pace(Clock::time_point start = Clock::now()) : start_(start) {}

    Clock::time_point start() const { return start_; }

    /// The moment start + `second` seconds.
    Clock::time_point deadline(long second) const { return start_ + std::chrono::seconds(second); }

    /// Sleeps until deadline(second), not sleeping at all when it has passed,
    /// and answers how long after the deadline it returned (never negative).
    Clock::duration waitUntil(long second) const;

    /// Seconds since the start.
    double elapsed() const;

  private:
    Clock::time_point start_;
};
