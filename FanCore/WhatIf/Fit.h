#pragma once

// What the log teaches: the heat model's numbers, how fast the fans follow
// a target, the temperature at which thermal pressure turns heavy, and how
// well the model explains the log. A log that cannot teach it is refused
// with the reason.
//
// The heat model is fitted by least squares on its simulation error: each
// piece of the log is run through the model from its first measured second,
// driven by the logged load and fan speeds, and the sum of squared
// differences between the simulated and the logged CPU and GPU temperatures
// over every later second is made as small as the solver finds it. A
// one-step error (predict each second from the measured one before) would
// need the heat sink's and the case's temperatures at every second, which no
// sensor gives; the simulation carries them along as the replay will, so
// the numbers found are the ones that make good replays over hours.
//
// The solver: the temperatures are affine in five of the thirteen numbers
// (the room and the four heats), so for any values of the other eight those
// five follow from a linear least-squares solve (variable projection), and
// Levenberg-Marquardt searches the eight, as logarithms within wide bounds,
// from a few starting shapes. A log longer than two hours is fitted on
// twenty-minute windows spread over it.
//
// The room is not measured, and a real one drifts over the day: after a
// first fit, the slow part of the model's error (its mean over 20 minutes)
// is taken as the room's drift, and the model is fitted again beside it.
// The replays add the same drift, as the day they replay had it. Where the
// log cannot tell a cool room and a hot chip from a warmer room and a cooler
// chip, a weak belief that a room is near 25 °C decides.

#include "FanCore/WhatIf/HeatModel.h"
#include "FanCore/WhatIf/LogSeries.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace WhatIf {

struct Learnt {
    HeatModel model;
    /// The share of the way to its target that a fan covers in a second.
    double fanFollow = 0.5;
    /// °C of the hottest reading from which the pressure turns heavy, and
    /// below which it stops being heavy; absent when the log never shows it.
    std::optional<double> heavyFrom;
    std::optional<double> heavyUntil;
    /// The room's drift over the log, one value a second of the series it
    /// was learnt from: added to the model's temperatures.
    std::vector<double> drift;
    /// The model's error over the log, °C: root mean square and worst second.
    double errorRMS = 0;
    double errorWorst = 0;
    /// The hottest reading in the log, °C.
    double hottestLogged = 0;
};

/// The limits below which a log is refused.
struct LearnLimits {
    size_t seconds = 180;      // usable seconds: three minutes of a varied load
    double fansMoved = 0.05;   // the fans' share of their range
    double loadChanged = 0.20; // busy share between the 5th and the 95th percentile
    size_t steered = 60;       // seconds in which the service steered the fans
};

/// What drives the model from logged second `now` to `next`, with the fans
/// at `fansNow` and `fansNext`: the CPU busy logged at `next` (the service
/// measures it over the second before), the mean of the two GPU readings
/// (a reading is of its moment) and the fans' mean.
inline HeatModel::Inputs between(const Second& now, const Second& next, double fansNow,
                                 double fansNext) {
    return {next.busy, (now.gpu + next.gpu) / 2, (fansNow + fansNext) / 2};
}

/// The model's temperatures for every second of `series`, driven by the
/// logged load and fans; each piece starts from its first measured second.
/// `cpu` and `gpu` are filled with one value per second.
void simulate(const HeatModel& model, const LogSeries& series, std::vector<double>& cpu,
              std::vector<double>& gpu);

/// Learns from the series, or answers why it cannot.
std::variant<Learnt, std::string> learn(const LogSeries& series, const LearnLimits& limits = {});

} // namespace WhatIf
