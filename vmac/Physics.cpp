/*
 * Advances a lumped thermal model of a Mac: two dies heat a shared heat sink, which fans and a
 * passive path cool. A step smooths the loads, moves the fans, integrates the temperatures in
 * short substeps and only then reads the sensors and derives the pressure level. The hottest
 * reading closes the loop, as the next step's firmware fan targets come from it. Random flicker
 * comes from one seeded state, so the same seed and the same sequence of calls give the same
 * readings.
 */
#include "vmac/Physics.h"

#include <algorithm>
#include <cmath>

namespace vmac {

namespace {

constexpr double maxStep = 1.0;        // s taken at once; a stalled caller must not jump the model
constexpr double substep = 0.05;       // s, explicit Euler well inside the dies' 1 s time constants
constexpr double loadLag = 1.0;        // s, clocks ramping after the load
constexpr double fanLag = 2.0;         // s, a fan approaching its wanted speed
constexpr double spinDownLag = 1.0;    // s, a blocked fan coming to rest
constexpr double tachFloor = 100;      // rpm below which a tachometer reads 0
constexpr double tachFlicker = 0.002;  // share of the speed
constexpr double sensorFlicker = 0.05; // °C
constexpr double throttleRange = 10;   // °C over which a die cuts its power to the least share
constexpr double throttleLeast = 0.3;  // the least share of power a throttled die keeps
// Entry i is where level i + 1 begins; pressureFor relies on the ascending order.
constexpr double pressureThresholds[] = {85, 98, 106};
constexpr double pressureHysteresis = 3; // °C
constexpr double caseCapacity = 150;     // J/K
constexpr double casePathShare = 2;      // each case conductance, in passive conductances
constexpr double driftSwing = 1;         // °C either side of the room's mean
constexpr double driftPeriod = 3600;     // s

// Exact solution of a first-order lag for a constant goal, so it cannot overshoot however large dt
// is; with dt equal to the lag it covers about 63 % of the gap.
double approach(double value, double goal, double dt, double lag) {
    return value + (goal - value) * (1 - std::exp(-dt / lag));
}

// With a throttle start of 100 °C, a die at 103 °C keeps 0.7 of its power, and from 107 °C on it
// keeps 0.3.
double throttle(const Thermal& t, double die) {
    return std::clamp(1 - (die - t.throttleStart) / throttleRange, throttleLeast, 1.0);
}

} // namespace

// The model is held by reference and must outlive this object. Setting the lowest seed bit keeps
// the noise state from being zero, which xorshift could never leave; seeds 2 and 3 therefore give
// the same flicker.
Physics::Physics(const Model& model, uint64_t seed, Realism realism)
    : model_(model), noise_(seed | 1), realism_(realism) {
    const Thermal& t = model.thermal;
    const size_t fans = model.fans.size();
    double airflow = 0;
    for (const FanRange& fan : model.fans) {
        speeds_.push_back(fan.min);
        readings_.push_back(fan.min);
        wanted_.push_back(fan.min);
        firmwareTargets_.push_back(fan.min);
        airflow += fan.min / fan.max;
    }
    if (fans > 0) airflow /= double(fans);
    // The steady state of the equations with nothing to do.
    const double air = t.passiveConductance + t.fanConductance * airflow;
    // For Mac17,9 the airflow is 2317 / 7826 = 0.296, so air is 0.20 + 0.75 * 0.296 = 0.422 W/K
    // and the sink starts at 24 + 5 / 0.422, about 35.8 °C.
    sink_ = t.ambient + (t.cpuIdleWatts + t.gpuIdleWatts) / air;
    // Two equal conductances in series make the passive one.
    case_ = (sink_ + t.ambient) / 2;
    cpu_ = sink_ + t.cpuIdleWatts / t.dieConductance;
    gpu_ = sink_ + t.gpuIdleWatts / t.dieConductance;
    power_ = t.cpuIdleWatts + t.gpuIdleWatts;
    chipTemps_.resize(model.chipSensors.size());
    // Needs the body temperatures and the resized vector from above, and sets the hottest value
    // that the pressure is taken from.
    readSensors(std::nullopt);
    pressure_ = pressureFor(hottest_, 0);
}

double Physics::room() const {
    const double ambient = model_.thermal.ambient;
    if (!realism_.roomDrift) return ambient;
    return ambient + driftSwing * std::sin(2 * M_PI * elapsed_ / driftPeriod);
}

double Physics::flicker() {
    // xorshift64: cheap, and fixed by the seed.
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 7;
    noise_ ^= noise_ << 17;
    // The top 53 bits fill a double's precision and are mapped to [-1, 1).
    return double(noise_ >> 11) / double(uint64_t(1) << 53) * 2 - 1;
}

// Squaring u makes the fans rise gently at first: for Mac17,9 at 80 °C, u is 0.5 and the target
// 2317 + 5509 * 0.25, about 3694 rpm.
double Physics::firmwareCurve(const Model& model, size_t fan, double hottest) {
    const FanRange& range = model.fans.at(fan);
    const Thermal& t = model.thermal;
    const double u =
        std::clamp((hottest - t.firmwareLow) / (t.firmwareHigh - t.firmwareLow), 0.0, 1.0);
    return range.min + (range.max - range.min) * u * u;
}

int Physics::pressureFor(double hottest, int previous) {
    int level = 0;
    for (double threshold : pressureThresholds) {
        if (hottest >= threshold) ++level;
    }
    int kept = std::clamp(previous, 0, 3);
    // Rising takes effect at once, falling goes level by level. From level 2, 96 °C keeps 2
    // because it is not below 98 - 3; 83 °C drops to 1 but not to 0, which needs less than 82 °C.
    while (kept > level && hottest < pressureThresholds[kept - 1] - pressureHysteresis)
        --kept;
    return std::max(level, kept);
}

void Physics::step(const PhysicsInputs& inputs, double dt) {
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!(dt > 0)) return;
    dt = std::min(dt, maxStep);
    const Thermal& t = model_.thermal;
    // A load that is not finite is replaced by the current smoothed value, which then stays put;
    // letting NaN in would spoil every later step.
    const double busy = std::isfinite(inputs.busy) ? std::clamp(inputs.busy, 0.0, 1.0) : busy_;
    const double gpuLoad = std::isfinite(inputs.gpu) ? std::clamp(inputs.gpu, 0.0, 1.0) : gpuLoad_;
    busy_ = approach(busy_, busy, dt, loadLag);
    gpuLoad_ = approach(gpuLoad_, gpuLoad, dt, loadLag);

    double airflow = 0;
    for (size_t i = 0; i < model_.fans.size(); ++i) {
        const FanRange& range = model_.fans[i];
        const FanCommand command = i < inputs.fans.size() ? inputs.fans[i] : FanCommand{};
        // Updated in manual mode too, so firmwareTarget() stays current; hottest_ still holds the
        // previous reading here.
        firmwareTargets_[i] = firmwareCurve(model_, i, hottest_);
        if (!command.manual) {
            wanted_[i] = firmwareTargets_[i];
        } else if (std::isfinite(command.target)) {
            wanted_[i] = std::clamp(command.target, range.min, range.max);
        }
        if (command.stalled) {
            // The exponential approach never quite reaches zero, hence the cut to rest below the
            // tachometer's floor.
            speeds_[i] = approach(speeds_[i], 0, dt, spinDownLag);
            if (speeds_[i] < tachFloor) speeds_[i] = 0;
        } else {
            speeds_[i] = approach(speeds_[i], wanted_[i], dt, fanLag);
        }
        const double tach = speeds_[i] * (1 + tachFlicker * flicker());
        // A fan at its minimum would otherwise flicker below it; one still spinning up may read
        // less than the minimum, so only its top is limited.
        readings_[i] = speeds_[i] < tachFloor    ? 0
                       : speeds_[i] >= range.min ? std::clamp(tach, range.min, range.max)
                                                 : std::min(tach, range.max);
        airflow += speeds_[i] / range.max;
    }
    if (!model_.fans.empty()) airflow /= double(model_.fans.size());
    const double fanAir = t.fanConductance * airflow;
    const double air = t.passiveConductance + fanAir;
    const double casePath = casePathShare * t.passiveConductance;

    // Rounding up keeps h at or below the substep: 0.12 s becomes 3 steps of 0.04 s.
    const int steps = int(std::ceil(dt / substep));
    const double h = dt / steps;
    for (int s = 0; s < steps; ++s) {
        const double cpuPower = (t.cpuIdleWatts + t.cpuBusyWatts * busy_) * throttle(t, cpu_);
        const double gpuPower = (t.gpuIdleWatts + t.gpuBusyWatts * gpuLoad_) * throttle(t, gpu_);
        // Both flows are taken before any temperature changes, so the heat leaving the dies is
        // exactly what the sink receives.
        const double cpuFlow = t.dieConductance * (cpu_ - sink_);
        const double gpuFlow = t.dieConductance * (gpu_ - sink_);
        cpu_ += h * (cpuPower - cpuFlow) / t.dieCapacity;
        gpu_ += h * (gpuPower - gpuFlow) / t.dieCapacity;
        const double ambient = room();
        if (realism_.caseBody) {
            const double caseFlow = casePath * (sink_ - case_);
            sink_ +=
                h * (cpuFlow + gpuFlow - fanAir * (sink_ - ambient) - caseFlow) / t.sinkCapacity;
            case_ += h * (caseFlow - casePath * (case_ - ambient)) / caseCapacity;
        } else {
            sink_ += h * (cpuFlow + gpuFlow - air * (sink_ - ambient)) / t.sinkCapacity;
        }
        power_ = cpuPower + gpuPower;
        elapsed_ += h;
    }
    readSensors(inputs.pinned);
    pressure_ = pressureFor(hottest_, pressure_);
}

// The pressure still falls with hysteresis: going from 99 to a pinned 96 °C keeps level 2. Fan
// targets follow only at the next step.
void Physics::pin(const std::optional<double>& pinned) {
    readSensors(pinned);
    pressure_ = pressureFor(hottest_, pressure_);
}

void Physics::readSensors(const std::optional<double>& pinned) {
    hottest_ = -INFINITY;
    for (size_t i = 0; i < model_.chipSensors.size(); ++i) {
        const ChipSensor& sensor = model_.chipSensors[i];
        double value;
        if (pinned) {
            value = *pinned;
        } else {
            // Performance and efficiency sensors share the CPU die and differ only in gain and
            // offset.
            const double die = sensor.group == SensorGroup::gpu ? gpu_ : cpu_;
            value = sink_ + sensor.gain * (die - sink_) + sensor.offset + sensorFlicker * flicker();
        }
        chipTemps_[i] = value;
        hottest_ = std::max(hottest_, value);
    }
    // Without sensors the maximum would stay at minus infinity, so the CPU die stands in.
    if (model_.chipSensors.empty()) hottest_ = cpu_;
}

// Computed from the sink on each call, so pinning the chip sensors does not affect these.
std::vector<double> Physics::boardTemps() const {
    std::vector<double> temps;
    const double ambient = room();
    for (const BoardSensor& sensor : model_.boardSensors) {
        temps.push_back(ambient + sensor.share * (sink_ - ambient) + sensor.offset);
    }
    return temps;
}

double Physics::fanSpeed(size_t fan) const {
    return readings_.at(fan);
}

} // namespace vmac
