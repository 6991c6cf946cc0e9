#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/AppHeat.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

/// What the heat test saw in one second, taken from the fan service's status
/// record. Made memberwise, for example with designated initializers:
/// TestSample{.t = 3, .phase = "load", .temp = 71.5, .busy = 99}.
struct TestSample {
    /// Seconds since the start of the phase: 0, 1, 2 … while idle; 1, 2, 3 …
    /// in the load and cool-down phases.
    double t = 0;
    /// "idle", "load" or "cool"; "log" for samples of the apps report.
    std::string phase{};
    /// °C, the record's temp.
    double temp = 0;
    std::optional<double> cpuTemp{};
    std::optional<double> gpuTemp{};
    /// CPU busy percent, 0 to 100.
    double busy = 0;
    /// GPU busy percent.
    std::optional<double> gpu{};
    /// Thermal pressure level (0 nominal … 4 sleeping); 0 when unknown.
    int pressure = 0;
    /// Mean fan speed, whole rpm; 0 without fans.
    double rpm = 0;
    /// Thousands of work units done in the second before the sample, to 0.1;
    /// 0 outside the load phase.
    double ops = 0;
    /// The programs drawing the most power, heaviest first.
    std::vector<AppHeat> apps{};

    bool operator==(const TestSample&) const = default;
};

/// The object with one key per field ("apps" an array of app objects),
/// absent optionals left out; absent when a number is not finite. No file
/// stores samples as JSON; the form is there for tools and tests.
std::optional<nlohmann::json> testSampleToJson(const TestSample& sample);

/// The sample in `value`; absent unless the required keys (t, phase, temp,
/// busy, pressure, rpm, ops, apps) hold values of their types. An optional
/// key that is missing, null or of another type reads as absent.
std::optional<TestSample> testSampleFromJson(const nlohmann::json& value);

namespace HeatTest {

/// The sample of the fan service's record `status` taken at second `t` of
/// `phase`: its readings (temp 0 and pressure 0 where it has none), the mean
/// of its fans' speeds rounded to whole rpm (0 without fans), `ops` rounded to
/// 0.1, and its programs.
TestSample sampleOf(const Status& status, std::string phase, double t, double ops);

} // namespace HeatTest
