/*
 * Compares each value with the last one passed on.
 */
#include "FanCore/Curve/Hysteresis.h"

#include <cmath>

std::optional<double> Hysteresis::next(double x) {
    // A NaN on either side makes this comparison false, so the value passes.
    if (last && band > std::fabs(x - *last)) return std::nullopt;
    last = x;
    return x;
}
