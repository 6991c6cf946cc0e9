#include "FanCore/Telemetry/AppHeat.h"

#include <cmath>
#include <nlohmann/json.hpp>

std::optional<nlohmann::json> appHeatToJson(const AppHeat& app) {
    if (!std::isfinite(app.watts) || !std::isfinite(app.cpu)) return std::nullopt;
    return nlohmann::json{{"cpu", app.cpu}, {"name", app.name}, {"watts", app.watts}};
}

std::optional<AppHeat> appHeatFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto watts = value.find("watts");
    const auto cpu = value.find("cpu");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    if (watts == value.end() || !watts->is_number()) return std::nullopt;
    if (cpu == value.end() || !cpu->is_number()) return std::nullopt;
    AppHeat app{name->get<std::string>(), watts->get<double>(), cpu->get<double>()};
    if (!std::isfinite(app.watts) || !std::isfinite(app.cpu)) return std::nullopt;
    return app;
}
