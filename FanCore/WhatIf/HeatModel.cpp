/*
 * Builds a state from measured temperatures and advances it a second at a time. Stepper works out
 * the unchanging coefficients once, and HeatModel::step builds a new one for every call, so long
 * runs keep their own. A Stepper refers to its model, which must outlive it and stay unchanged,
 * since cached coefficients are mixed with live reads.
 */
#include "FanCore/WhatIf/HeatModel.h"

#include <cmath>

namespace WhatIf {

namespace {

constexpr double half = 0.5; // s, the step's part

} // namespace

HeatModel::State HeatModel::start(double cpu, const double* gpu, const Inputs& in) const {
    const double cpuHeat = cpuIdle + cpuBusy * in.busy;
    const double gpuHeat = gpuIdle + gpuBusy * in.gpu;
    State s;
    s.cpu = cpu;
    if (gpu) {
        s.sink = (cpu - cpuRise * cpuHeat + *gpu - gpuRise * gpuHeat) / 2;
        s.gpu = *gpu;
    } else {
        // With the default numbers, 60 °C at half load means 0.8 °C/s of heat, a rise of 2.4 and a
        // sink at 57.6.
        s.sink = cpu - cpuRise * cpuHeat;
        s.gpu = s.sink + gpuRise * gpuHeat;
    }
    s.body = (caseIn * s.sink + caseOut * room) / (caseIn + caseOut);
    return s;
}

void HeatModel::step(State& state, const Inputs& inputs) const {
    Stepper(*this).step(state, inputs);
}

Stepper::Stepper(const HeatModel& model)
    : m_(model), follow_(std::exp(-half / model.dieLag)), cpuFlow_(1 / model.cpuRise),
      gpuFlow_(1 / model.gpuRise),
      caseKeep_(1 / (1 + half * (model.caseIn + model.caseOut) / model.caseSize)),
      caseFromSink_(half * model.caseIn / model.caseSize),
      caseFromRoom_(half * model.caseOut * model.room / model.caseSize) {}

void Stepper::step(HeatModel::State& s, const HeatModel::Inputs& in) const {
    const double cpuHeat = m_.cpuIdle + m_.cpuBusy * in.busy;
    const double gpuHeat = m_.gpuIdle + m_.gpuBusy * in.gpu;
    const double air = m_.airStill + m_.airFans * in.fans;
    // Solving the implicit step for the new sink puts every rate that drains it in this divisor.
    const double keep = 1 / (1 + half * (cpuFlow_ + gpuFlow_ + air + m_.caseIn));
    const double cpuRise = m_.cpuRise * cpuHeat, gpuRise = m_.gpuRise * gpuHeat;
    const double fromRoom = air * m_.room;
    for (int i = 0; i < 2; ++i) {
        // Order matters: the dies move towards the old sink, the sink then takes their new
        // temperatures, and the case takes the new sink.
        const double cpuGoal = s.sink + cpuRise;
        const double gpuGoal = s.sink + gpuRise;
        s.cpu = cpuGoal + (s.cpu - cpuGoal) * follow_;
        s.gpu = gpuGoal + (s.gpu - gpuGoal) * follow_;
        s.sink = (s.sink +
                  half * (s.cpu * cpuFlow_ + s.gpu * gpuFlow_ + fromRoom + m_.caseIn * s.body)) *
                 keep;
        s.body = (s.body + caseFromSink_ * s.sink + caseFromRoom_) * caseKeep_;
    }
}

} // namespace WhatIf
