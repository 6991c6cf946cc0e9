#pragma once

// A small lumped heat model of the Mac: a CPU die and a GPU die, each over a
// shared heat sink that the air cools, more so the faster the fans turn,
// and a slow body (the case) that the sink warms and the room cools. Its
// thirteen numbers are learnt from the log (Fit.h); nothing here knows a
// particular Mac.
//
// With P the heat each die makes, in degrees per second of the sink (the
// sink's capacity is the unit), a = the fans' share of their range:
//
//   Pcpu = cpuIdle + cpuBusy * busy          Pgpu = gpuIdle + gpuBusy * gpu
//   dTcpu/dt = (S + cpuRise * Pcpu - Tcpu) / dieLag         (Tgpu alike)
//   dS/dt    = (Tcpu - S) / cpuRise + (Tgpu - S) / gpuRise
//              - (airStill + airFans * a) (S - room) - caseIn (S - C)
//   caseSize dC/dt = caseIn (S - C) - caseOut (C - room)
//
// so a die settles cpuRise * Pcpu above the sink, the sink settles where the
// air and the case carry off what the dies give it, dieLag is how fast a die
// follows, and the case drifts over minutes. A second is taken in two
// halves: each die moves exactly for a sink held still, then the sink and
// the case implicitly, which stays stable for any positive numbers the fit
// may try.

namespace WhatIf {

struct HeatModel {
    double room = 25;       // °C
    double cpuIdle = 0.3;   // °C/s
    double cpuBusy = 1;     // °C/s more at 100 % busy
    double gpuIdle = 0.1;   // °C/s
    double gpuBusy = 1;     // °C/s more at 100 % GPU busy
    double cpuRise = 3;     // s: a die's rise over the sink per °C/s of heat
    double gpuRise = 3;     // s
    double dieLag = 2;      // s
    double airStill = 0.02; // 1/s: the sink's cooling with the fans at their minimum
    double airFans = 0.08;  // 1/s more with the fans at their maximum
    double caseIn = 0.01;   // 1/s: the sink's loss into the case
    double caseOut = 0.01;  // 1/s: the case's loss into the room, per sink capacity
    double caseSize = 10;   // the case's capacity in sink capacities

    /// The numbers in the order above, for the fit.
    static constexpr int count = 13;
    static constexpr double HeatModel::*numbers[count] = {
        &HeatModel::room,     &HeatModel::cpuIdle, &HeatModel::cpuBusy, &HeatModel::gpuIdle,
        &HeatModel::gpuBusy,  &HeatModel::cpuRise, &HeatModel::gpuRise, &HeatModel::dieLag,
        &HeatModel::airStill, &HeatModel::airFans, &HeatModel::caseIn,  &HeatModel::caseOut,
        &HeatModel::caseSize};
    double& operator[](int i) { return this->*numbers[i]; }
    double operator[](int i) const { return this->*numbers[i]; }

    /// What drives one second: CPU and GPU busy (0 to 1) and the fans'
    /// share of their range (0 to 1).
    struct Inputs {
        double busy = 0;
        double gpu = 0;
        double fans = 0;
    };

    struct State {
        double cpu = 0;
        double gpu = 0;
        double sink = 0;
        double body = 0; // the case
    };

    /// A state from measured die temperatures, the sink where the dies
    /// would have settled over it under `inputs`, the case where it settles
    /// between the sink and the room. A GPU without a reading is put where
    /// it would settle.
    State start(double cpu, const double* gpu, const Inputs& inputs) const;

    /// Moves `state` on by one second under `inputs`.
    void step(State& state, const Inputs& inputs) const;
};

/// The model's step with what does not change from second to second worked
/// out once; the fit and the replay run millions of steps.
class Stepper {
  public:
    explicit Stepper(const HeatModel& model);
    void step(HeatModel::State& state, const HeatModel::Inputs& inputs) const;

  private:
    const HeatModel& m_;
    double follow_; // share of a die's distance to its settling point kept over half a second
    double cpuFlow_, gpuFlow_;
    // The case's implicit half step: (body + fromSink * sink + fromRoom) * keep.
    double caseKeep_, caseFromSink_, caseFromRoom_;
};

} // namespace WhatIf
