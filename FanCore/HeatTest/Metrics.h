#pragma once

#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <optional>
#include <vector>

// The arithmetic of one run: when the Mac counts as idle and as cooled down,
// and the metrics of its load samples. Pure functions; rounding is half away
// from zero (text::rounded).
namespace HeatTest {

/// The number of latest samples judged for idle, and the baseline's window.
inline constexpr int idleWindow = 20;
/// CPU busy percent that every sample of the idle window stays below.
inline constexpr double idleBusy = 20;
/// °C that the temperature spread of the idle window stays below.
inline constexpr double idleSpread = 1;
/// °C above the baseline that counts as cooled down.
inline constexpr double coolMargin = 2;
/// Share of the early work rate below which the load counts as slowed down.
inline constexpr double slowdownFrac = 0.95;
/// Work-rate tolerance of the best-setting rule.
inline constexpr double bestTie = 0.02;

/// The middle value of the sorted values, the mean of the two middle ones
/// for an even count, 0 for none.
double median(std::vector<double> values);

/// Whether the last idleWindow samples (there must be as many) all have busy
/// below idleBusy and temperatures spread less than idleSpread.
bool isIdle(const std::vector<TestSample>& samples);

/// The median temperature of the last idleWindow samples (all when fewer; 0
/// for none).
double baseline(const std::vector<TestSample>& samples);

/// Whether `temp` is at most coolMargin above `baseline`.
bool cooled(double temp, double baseline);

/// The result of one run from its load samples in the order taken. `spec`,
/// `start`, `idleWait`, `idleReached`, `cooldown` and `plugged` are copied;
/// `baseline` (unrounded) is the reference of the peak and the heat rate and
/// is stored rounded to 0.1.
RunResult metrics(const RunSpec& spec, Instant start, double baseline, double idleWait,
                  bool idleReached, const std::vector<TestSample>& load,
                  std::optional<double> cooldown, std::optional<bool> plugged);

} // namespace HeatTest
