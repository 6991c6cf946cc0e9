#pragma once

#include "vmac/Models.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vmac {

/// What one fan is told, as read from the SMC before a step.
struct FanCommand {
    bool manual = false;  // the mode key reads exactly 1
    double target = 0;    // the target key, rpm; followed in manual mode
    bool stalled = false; // the rotor is blocked
};

/// The world outside the chip during one step.
struct PhysicsInputs {
    double busy = 0;              // host CPU busy share, 0 to 1
    double gpu = 0;               // GPU busy share, 0 to 1
    std::optional<double> pinned; // every chip sensor reads exactly this, °C
    std::vector<FanCommand> fans; // per fan; a fan without one is automatic
};

/// What a real Mac has beyond the three bodies below, each switched on by
/// `serve` (both off by default, so the chip heats and cools within a minute
/// as the tests expect).
struct Realism {
    /// A fourth, slow body: the case, between the heat sink's passive path
    /// and the room, minutes to warm.
    bool caseBody = false;
    /// The room's temperature drifts by ±1 °C over the hour.
    bool roomDrift = false;
};

/// The thermal model of one virtual Mac.
///
/// Three heat capacities: the CPU die, the GPU die and the heat sink (heat
/// pipes and chassis), the sink cooled by air:
///
///   Cd dTcpu/dt  = Pcpu - Gd (Tcpu - Tsink)
///   Cd dTgpu/dt  = Pgpu - Gd (Tgpu - Tsink)
///   Cs dTsink/dt = Gd (Tcpu - Tsink) + Gd (Tgpu - Tsink) - Gair (Tsink - Tambient)
///   Gair = Gpassive + Gfan * a,  a = mean over the fans of speed / maximum
///
/// With the case body the passive path runs through the case instead:
///
///   Cs dTsink/dt = ... - Gfan a (Tsink - Tambient) - Gsc (Tsink - Tcase)
///   Cc dTcase/dt = Gsc (Tsink - Tcase) - Gca (Tcase - Tambient)
///
/// with Gsc = Gca = 2 Gpassive (the same passive path in steady state) and
/// Cc = 150 J/K, about three minutes to warm. With the room drift
/// Tambient = ambient + sin(2 pi t / 3600 s) °C, t from the model's start.
///   Pcpu = (Pidle + Pbusy * busy') * k(Tcpu),  Pgpu alike with gpu' and k(Tgpu)
///   k(T) = clamp(1 - (T - Tthrottle) / 10 °C, 0.3, 1): a die hotter than its
///          throttle point cuts its own power, as the chip's clocks drop
///
/// busy' and gpu' follow their inputs with a 1 s lag (the clocks ramp rather
/// than jump), which also smooths the 10 Hz load samples. The constants of
/// each model are in Models.cpp; they put an idle Mac near 40 °C, a fully
/// loaded one near 85 °C with the fans at their maximum, and let it run into
/// throttling (about 100 °C) with the fans at their minimum. The heat sink's
/// time constant is 10 to 30 s, so a load heats the chip within a minute and
/// it cools as quickly once the load stops.
///
/// Sensor i on a die reads Tsink + gain_i (Tdie - Tsink) + offset_i plus a
/// uniform flicker of ±0.05 °C; pinned sensors read the pinned value exactly.
///
/// Fans: a running fan approaches its wanted speed with a 2 s time constant.
/// In manual mode it wants its target limited to [minimum, maximum] (a target
/// that is not a finite number is ignored); in automatic mode it wants the
/// firmware's target, minimum + (maximum - minimum) u^2 with
/// u = clamp((hottest - low) / (high - low), 0, 1) from the hottest sensor of
/// the step before. A stalled fan spins down with a 1 s time constant and
/// reads 0 below 100 rpm. Tachometer readings flicker by ±0.2 % and never
/// leave [minimum, maximum] once the fan has reached its minimum.
///
/// Thermal pressure, from the hottest sensor: 1 (moderate) from 85 °C,
/// 2 (heavy) from 98 °C, just under the 100 °C where the dies throttle, and
/// 3 (trapping) from 106 °C; a level is left only once the temperature is
/// 3 °C below its threshold. The model never reports 4 (sleeping).
class Physics {
  public:
    /// Starts at the idle equilibrium with the fans at their minimum; `seed`
    /// drives the sensor flicker.
    explicit Physics(const Model& model, uint64_t seed = 1, Realism realism = {});

    /// Advances the model by `dt` seconds (at most 1 s is taken at once).
    void step(const PhysicsInputs& inputs, double dt);

    /// Pins every chip sensor at `pinned` (or frees them) at once, without
    /// letting time pass; the pressure follows the new readings.
    void pin(const std::optional<double>& pinned);

    /// Chip sensor readings in the model's sensor order, °C.
    const std::vector<double>& chipTemps() const { return chipTemps_; }
    double hottest() const { return hottest_; }
    /// Board sensor readings in the model's order, °C.
    std::vector<double> boardTemps() const;
    /// Tachometer reading of a fan, rpm.
    double fanSpeed(size_t fan) const;
    /// The firmware's target for a fan, rpm (what the target key shows in
    /// automatic mode).
    double firmwareTarget(size_t fan) const { return firmwareTargets_.at(fan); }
    int pressure() const { return pressure_; }
    /// CPU and GPU power of the last step, watts.
    double power() const { return power_; }

    double cpuDie() const { return cpu_; }
    double gpuDie() const { return gpu_; }
    double sink() const { return sink_; }
    double caseTemp() const { return case_; }
    /// The room's temperature now, °C.
    double room() const;

    /// The firmware's fan target for a hottest temperature.
    static double firmwareCurve(const Model& model, size_t fan, double hottest);
    /// The pressure level for `hottest`, coming from level `previous`.
    static int pressureFor(double hottest, int previous);

  private:
    double flicker();
    void readSensors(const std::optional<double>& pinned);

    const Model& model_;
    uint64_t noise_;
    Realism realism_;
    double elapsed_ = 0; // s since the start, for the room's drift
    double cpu_, gpu_, sink_, case_;
    double busy_ = 0, gpuLoad_ = 0;
    double power_ = 0;
    std::vector<double> speeds_;   // true rotor speeds
    std::vector<double> readings_; // tachometer readings
    std::vector<double> wanted_;   // what each fan approaches
    std::vector<double> firmwareTargets_;
    std::vector<double> chipTemps_;
    double hottest_ = 0;
    int pressure_ = 0;
};

} // namespace vmac
