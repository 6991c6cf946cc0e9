#pragma once

// Logs for the what-if tests, written as the service would have logged a
// Mac that is exactly a given heat model: each second the controller reads
// the chip, the fans head for its target, and the load of the second that
// follows heats the model.

#include "FanCore/Control/Controller.h"
#include "FanCore/WhatIf/HeatModel.h"
#include "FanCore/WhatIf/LogSeries.h"

#include <cmath>
#include <functional>

namespace WhatIf::fixture {

/// The model the tests take as the truth.
inline HeatModel truth() {
    HeatModel m;
    m.room = 24;
    m.cpuIdle = 0.25;
    m.cpuBusy = 1.6;
    m.gpuIdle = 0.1;
    m.gpuBusy = 1.2;
    m.cpuRise = 4;
    m.gpuRise = 3;
    m.dieLag = 1.5;
    m.airStill = 0.015;
    m.airFans = 0.06;
    return m;
}

/// CPU and GPU busy (0 to 1) of second k.
using Load = std::function<std::pair<double, double>(size_t k)>;

/// Busy spells of 200 s at different levels, the GPU every third one.
inline Load spells() {
    return [](size_t k) {
        const size_t spell = k / 200;
        const double levels[] = {0.05, 0.9, 0.3, 1.0, 0.0, 0.6, 0.15, 0.8};
        return std::pair{levels[spell % 8], spell % 3 == 2 ? 0.7 : 0.0};
    };
}

/// `seconds` seconds logged under `settings` from t = 1e9 s, with fans
/// that cover `follow` of the way to their target each second; heavy
/// pressure from `heavyFrom` °C (and below it again 3 °C lower).
inline LogSeries simulatedLog(size_t seconds, const Settings& settings, const Load& load,
                              const HeatModel& model = truth(), double follow = 0.4,
                              double heavyFrom = 200) {
    LogSeries series;
    auto [busy0, gpu0] = load(0);
    HeatModel::State state = model.start(40, nullptr, {busy0, gpu0, 0});
    state = model.start(state.cpu, &state.gpu, {busy0, gpu0, 0});
    Controller controller;
    double fans = 0;
    bool heavy = false;
    for (size_t k = 0; k < seconds; ++k) {
        const auto [busy, gpu] = load(k);
        const double temp = std::max(state.cpu, state.gpu);
        heavy = temp >= heavyFrom || (heavy && temp >= heavyFrom - 3);
        const auto decision = controller.step(temp, busy * 100, settings, 1);
        Status record(text::fromEpochSeconds(1e9 + double(k)), temp, busy * 100, settings.mode,
                      decision.percentage(), false,
                      {Status::FanInfo(1000 + 4000 * fans, 1000, 5000,
                                       decision.percentage()
                                           ? std::optional(1000 + 40 * *decision.percentage())
                                           : std::nullopt)});
        record.cpuTemp = state.cpu;
        record.gpuTemp = state.gpu;
        record.gpu = gpu * 100;
        record.pressure = heavy ? 2 : 0;
        series.add(record);
        const double goal = decision.percentage().value_or(0) / 100;
        const double next = fans + follow * (goal - fans);
        const auto [nextBusy, nextGpu] = load(k + 1);
        model.step(state, {nextBusy, (gpu + nextGpu) / 2, (fans + next) / 2});
        fans = next;
    }
    return series;
}

} // namespace WhatIf::fixture
