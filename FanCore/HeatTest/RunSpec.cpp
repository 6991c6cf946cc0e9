/*
 * Gives a run spec its text forms, its hash and its JSON form. The label is built on the setting,
 * so two specs whose floors differ only after the decimal point share a label, although == and the
 * JSON keep them apart. Code that matches by label cannot tell such specs from each other.
 */
#include "FanCore/HeatTest/RunSpec.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <cmath>
#include <nlohmann/json.hpp>

std::string RunSpec::setting() const {
    std::string text(modes::rawValue(mode));
    // The test is on the uncut floor, so 0.5 gives " floor 0%" while 0 adds nothing.
    if (floor > 0) text += " floor " + text::whole(floor) + "%";
    return text;
}

std::string RunSpec::label() const {
    return "heat-test " + workload + " " + setting() + " #" + std::to_string(rep);
}

size_t std::hash<RunSpec>::operator()(const RunSpec& spec) const noexcept {
    // The usual hash_combine step; std::hash<double> gives 0.0 and -0.0 the
    // same hash, as == holds them equal.
    size_t seed = std::hash<std::string>{}(spec.workload);
    for (size_t part : {std::hash<int>{}(static_cast<int>(spec.mode)),
                        std::hash<double>{}(spec.floor), std::hash<int>{}(spec.rep)}) {
        // The running seed enters each step, so the order of the parts affects the result.
        seed ^= part + 0x9E3779B97F4A7C15u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

std::optional<nlohmann::json> runSpecToJson(const RunSpec& spec) {
    if (!std::isfinite(spec.floor)) return std::nullopt;
    return nlohmann::json{{"floor", spec.floor},
                          {"mode", std::string(modes::rawValue(spec.mode))},
                          {"rep", spec.rep},
                          {"workload", spec.workload}};
}

std::optional<RunSpec> runSpecFromJson(const nlohmann::json& value) {
    const auto workload = text::stringMember(value, "workload");
    const auto modeName = text::stringMember(value, "mode");
    const auto mode = modeName ? modes::fromRawValue(*modeName) : std::nullopt;
    const auto floor = text::numberMember(value, "floor");
    const auto rep = text::wholeMember(value, "rep");
    // Nothing is defaulted: one missing or unreadable key rejects the whole spec.
    if (!workload || !mode || !floor || !rep) return std::nullopt;
    return RunSpec{*workload, *mode, *floor, *rep};
}
