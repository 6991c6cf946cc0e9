#pragma once

// The logged load of a window run through the learnt heat model in closed
// loop with the service's own Controller: each second the controller sees
// the model's chip temperature and the logged CPU busy, its percentage moves
// the fans as the log taught, and the fans and the load move the model.

#include "FanCore/Control/Settings.h"
#include "FanCore/WhatIf/Fit.h"
#include "FanCore/WhatIf/LogSeries.h"

#include <vector>

namespace WhatIf {

/// What a replay saw, one entry per second of the series.
struct Trace {
    /// The hottest chip temperature, °C.
    std::vector<double> temp;
    /// The fans' share of their range, 0 to 1.
    std::vector<double> fans;
    /// Whether the thermal pressure was heavy; empty when the log never
    /// showed heavy pressure, so its temperature is unknown.
    std::vector<bool> heavy;
};

/// Every second under `settings` (a curve mode; the controller's answer for
/// auto is not a speed the model knows). Each piece starts from its first
/// logged second with a fresh controller, as the service starts.
Trace replay(const LogSeries& series, const Learnt& learnt, const Settings& settings);

/// What really ran, as the model sees it: each second under the logged mode
/// with the rest of `settings` (floor, boost, custom curve), and in the
/// seconds the service did not steer the fans (mode auto, asleep, backing
/// off) with the logged fan speed.
Trace replayLogged(const LogSeries& series, const Learnt& learnt, const Settings& settings);

/// The log itself in the same form.
Trace logged(const LogSeries& series);

} // namespace WhatIf
