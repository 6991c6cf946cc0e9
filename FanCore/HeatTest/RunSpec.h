#pragma once

#include "FanCore/Control/Mode.h"

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

/// One entry of the heat test's plan: one workload under one fan setting, one
/// repeat. Made memberwise: RunSpec{"cpu", Mode::balanced, 30, 1}.
struct RunSpec {
    /// "cpu", "half" or "mem".
    std::string workload{};
    /// The fan mode of the run; never custom in a plan.
    Mode mode = Mode::automatic;
    /// The minimum fan percentage of the run, 0 to 100; always 0 for auto.
    double floor = 0;
    /// The repeat number, from 1.
    int rep = 1;

    /// The mode's name, followed by " floor N%" when the floor is above 0, N
    /// being the floor cut to a whole number: "balanced", "max floor 40%".
    /// Floors that cut to the same number give the same setting.
    std::string setting() const;

    /// "heat-test " + workload + " " + setting + " #" + rep, for example
    /// "heat-test cpu quiet floor 30% #2". The runner puts it in the settings
    /// file; the service copies it into every record of the run's seconds,
    /// which is how the log tells them apart.
    std::string label() const;

    bool operator==(const RunSpec&) const = default;
};

/// Hashes all four fields, consistently with ==.
template <> struct std::hash<RunSpec> { size_t operator()(const RunSpec& spec) const noexcept; };

/// The object {"floor", "mode", "rep", "workload"}; absent when the floor is
/// not finite, as JSON cannot hold it.
std::optional<nlohmann::json> runSpecToJson(const RunSpec& spec);

/// The RunSpec in `value`; absent unless it is an object whose "workload" is a
/// string, "mode" a mode's name, "floor" a finite number and "rep" a whole
/// number within the range of int. Other keys are ignored.
std::optional<RunSpec> runSpecFromJson(const nlohmann::json& value);
