#pragma once

// One what-if study: the figures of what really ran, of the model's replay
// of it, and of each setting tried, over the same logged seconds; its plain
// text (the table the command prints) lives in StudyText, its page in
// StudyPage.

#include "FanCore/Control/Settings.h"
#include "FanCore/WhatIf/Fit.h"
#include "FanCore/WhatIf/LogSeries.h"
#include "FanCore/WhatIf/Replay.h"
#include "FanCore/WhatIf/Request.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace WhatIf {

/// The figures of a run over the window.
struct Figures {
    /// The hottest and the mean chip temperature, °C.
    double peak = 0;
    double mean = 0;
    /// Seconds at or above heavy pressure; absent when unknown.
    std::optional<size_t> heavy;
    /// The fans' mean speed, percent of their range.
    double meanFans = 0;
    /// Seconds with the fans above fansHigh of their range.
    size_t fansHigh = 0;

    static constexpr double fansHighShare = 0.8;
};

Figures figuresOf(const Trace& trace);

struct Outcome {
    Setting setting;
    Trace trace;
    Figures figures;
};

struct Study {
    double hours = 24;
    /// Usable seconds of log in the window, and the pieces they fall in.
    size_t seconds = 0;
    size_t pieces = 0;
    Learnt learnt;
    /// The user's settings whose floor, boost and curve replay what ran.
    Settings user;
    /// Seconds in which the service did not steer the fans.
    size_t unsteered = 0;
    /// Seconds logged under mode custom.
    size_t customSeconds = 0;
    Trace real;
    Figures realFigures;
    Trace modelled;
    Figures modelledFigures;
    std::vector<Outcome> outcomes;
};

/// Replays what ran and each setting over `series`.
Study study(const LogSeries& series, const Learnt& learnt, const Settings& user,
            const std::vector<Setting>& settings, double hours);

} // namespace WhatIf
