#pragma once

#include "FanCore/Text/Clock.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

/// Reports a fan whose measured speed has not followed its target for 15 s of
/// monotonic time.
struct StallGuard {
    /// One fan as the service steers it: its position in the service's list,
    /// measured rpm, minimum rpm and the target set (absent when not steering).
    struct Fan {
        int index;
        double rpm;
        double min;
        std::optional<double> target;
    };

    /// How long a fan must keep not following before it is reported.
    static constexpr double seconds = 15;

    /// One message per fan, in list order, that has not followed for at least
    /// `seconds`: "fan 0 not following (0 of 3000 rpm for 15 s)". Reported
    /// again on every later check until the fan follows or the guard is reset.
    std::vector<std::string> check(const std::vector<Fan>& fans, Moment now);

    void reset() { since.clear(); }

    /// Fan index to the time the fan was first seen not following.
    std::map<int, Moment> since;
};
