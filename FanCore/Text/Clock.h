#pragma once

#include "FanCore/Text/Time.h"

#include <chrono>
#include <functional>

/// A point on the monotonic clock: what every rhythm, wait and duration is
/// measured on. It never jumps when someone sets the wall clock.
using Moment = std::chrono::steady_clock::time_point;

/// Seconds from `from` to `to` (negative when `to` is earlier).
double secondsBetween(Moment from, Moment to);
/// `moment` moved by `seconds`.
Moment later(Moment moment, double seconds);

/// The two clocks of a program: the wall clock dates what is written down
/// (records, day files, console stamps); the monotonic clock times the rest.
/// Programs take the system's; tests step either one by hand.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual Instant wall() = 0;
    virtual Moment steady() = 0;
    /// Waits about `seconds` of monotonic time; a signal may cut it short.
    virtual void sleep(double seconds) = 0;

    /// The machine's clocks.
    static Clock& system();
};

/// A clock that moves only when told: sleep() moves both times by the span
/// slept, and `onSleep` (when set) runs after each sleep, so a test can step
/// the wall clock in the middle of a wait.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(Instant wallStart = text::fromEpochSeconds(1'800'000'000));

    Instant wall() override { return wall_; }
    Moment steady() override { return steady_; }
    void sleep(double seconds) override;

    /// Moves both clocks, as time passing does.
    void advance(double seconds);
    /// Sets the wall clock forward (positive) or back (negative); the
    /// monotonic clock stays.
    void stepWall(double seconds);

    std::function<void(double seconds)> onSleep;

  private:
    Instant wall_;
    Moment steady_;
};

/// Waits `seconds` on the monotonic clock (an infinite span waits for ever),
/// in sleeps of at most a second. `interrupted` is asked before each sleep;
/// when it answers true the wait ends there. Answers whether the wait ran to
/// its end.
bool pauseFor(Clock& clock, double seconds, const std::function<bool()>& interrupted);
