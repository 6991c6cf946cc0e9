/*
 * Counts failures, turns repeated ones into a hands-off end time, and lets a success clear it.
 */
#include "FanCore/Control/Backoff.h"

#include <algorithm>

std::optional<double> Backoff::failed(Moment now) {
    ++failures;
    if (failures < threshold) return std::nullopt;
    // Capped at the last index, since step keeps growing.
    const double delay = delays[static_cast<size_t>(std::min(step, 3))];
    ++step;
    until = later(now, delay);
    return delay;
}

bool Backoff::blocked(Moment now) const {
    return until && now < *until;
}

void Backoff::succeeded() {
    failures = 0;
    step = 0;
    until.reset();
}

void Backoff::reset() {
    succeeded();
}
