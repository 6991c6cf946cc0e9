#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

/// One program's heat over an interval: its name, its average power in watts
/// and its CPU use in percent of one core (above 100 on several cores).
struct AppHeat {
    std::string name;
    double watts = 0;
    double cpu = 0;

    bool operator==(const AppHeat&) const = default;
};

/// The object {"cpu", "name", "watts"}; absent when a number is not finite,
/// as JSON cannot hold it.
std::optional<nlohmann::json> appHeatToJson(const AppHeat& app);

/// The record in `value`; absent unless it is an object whose "name" is a
/// string and whose "watts" and "cpu" are finite numbers. Other keys are
/// ignored.
std::optional<AppHeat> appHeatFromJson(const nlohmann::json& value);
