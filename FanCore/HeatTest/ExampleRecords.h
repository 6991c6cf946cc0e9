/*
 * Gives tests one fixed RunResult, returned by value so that each caller can blank or change
 * fields in its own copy.
 */
#pragma once

#include "FanCore/HeatTest/RunResult.h"

// A result with every field set, for the tests of its text forms.
inline RunResult exampleResult() {
    // plugged is set to false rather than left empty, so that it is written as no and not as an
    // empty cell.
    return RunResult{.spec = {"cpu", Mode::balanced, 30, 2},
                     .start = text::fromEpochSeconds(1741352709), // 2025-03-07T13:05:09Z
                     .baseline = 41.3,
                     .idleWait = 20,
                     .idleReached = true,
                     .peak = 88.25,
                     .heatRate = 1.234,
                     .timeToHeavy = 41,
                     .heavyPct = 33.3,
                     .meanRPM = 4217,
                     .maxRPM = 5020,
                     .opsPerSec = 812.6,
                     .slowdownPct = -1.5,
                     .slowdownTemp = 86.5,
                     .cooldown = 80,
                     .plugged = false};
}
