#pragma once

#include "FanCore/Control/Decision.h"
#include "FanCore/Control/Settings.h"

#include <optional>

/// Turns one second's readings into one fan decision: a safety latch for a
/// hot chip, the mode's curve, a boost from CPU load, the user's floor, and
/// limits on how fast the percentage rises and falls. Pure arithmetic on its
/// two fields.
struct Controller {
    /// °C at or above which the safety latch turns on.
    static constexpr double safetyOn = 95;
    /// °C below which the safety latch turns off.
    static constexpr double safetyOff = 88;
    /// Percentage points per second by which the decision may rise.
    static constexpr double upPerSec = 10;
    /// Percentage points per second by which the decision may fall.
    static constexpr double downPerSec = 3;
    /// CPU busy percentage at which the load boost begins; it is full at 100.
    static constexpr double loadStart = 60;

    /// The percentage decided by the previous step; absent while none is in force.
    std::optional<double> current;
    /// On while the chip is, or has recently been, dangerously hot.
    bool safety = false;

    /// `temp` is the hottest chip temperature (absent without a reading),
    /// `busy` the CPU busy percentage, `dt` the seconds since the previous step.
    Decision step(std::optional<double> temp, double busy, const Settings& settings, double dt);

    /// The percentage that the load alone asks for: `max` scaled by how far
    /// `busy` is from loadStart to 100. A busy value that is not a number gives `max`.
    static double loadPercent(double busy, double max);
};
