#pragma once

#include <optional>

/// A dead band: lets a value through only when it differs from the last value
/// let through by at least `band`, so a slow drift passes once it adds up.
struct Hysteresis {
    explicit Hysteresis(double width) : band(width) {}

    /// `x` when it is let through (and remembered), absent when held back.
    /// The first value and a value that is not a number are always let through.
    std::optional<double> next(double x);

    double band;
    std::optional<double> last;
};
