#pragma once

#include <optional>
#include <string>

// The heat test's live progress: what the line on the terminal says, and how
// long the whole test still has to go.
namespace Progress {

enum class Phase { idle, load, cool };

/// One moment of the test.
struct Moment {
    int run = 1;  // from 1
    int runs = 1; // in the plan
    Phase phase = Phase::idle;
    long second = 0; // of the phase
    int loadSeconds = 0;
    std::optional<double> temp{}; // °C, absent without a fresh sample
    std::optional<double> rpm{};  // mean fan speed
    double secondsLeft = 0;       // in the whole test
};

/// "run 2/4 · load 12/60 s · 71.3 °C · 2450 rpm · ~14 min left"; "–" for a
/// missing reading; the phase as "idle 14 s" or "cool-down 5 s" outside
/// the load.
std::string line(const Moment& moment);

/// "45 s left" under a minute, "~N min left" (rounded up) from there.
std::string left(double seconds);

/// An estimate of the seconds a test still takes. Each load takes its fixed
/// length; the waits before and after are taken as the mean of the runs
/// already finished, or 30 s each (within their limits) before the first.
class TimeLeft {
  public:
    TimeLeft(int runs, int loadSeconds, double idleMax, double coolMax);

    /// A run ended after waiting `idle` seconds for idle and `cool` for the
    /// cool-down.
    void finished(double idle, double cool);

    /// Seconds left while run `run` (from 1) is at `second` of `phase`.
    double at(int run, Phase phase, double second) const;

  private:
    double expectedIdle() const;
    double expectedCool() const;

    int runs_;
    int loadSeconds_;
    double idleMax_, coolMax_;
    int finished_ = 0;
    double idleSum_ = 0, coolSum_ = 0;
};

} // namespace Progress
