/*
 * Converts a heat record to and from JSON, all or nothing: one bad member makes the result absent
 * rather than partly filled.
 */
#include "FanCore/Telemetry/AppHeat.h"

#include "FanCore/Text/Json.h"

#include <cmath>
#include <nlohmann/json.hpp>

std::optional<nlohmann::json> appHeatToJson(const AppHeat& app) {
    if (!std::isfinite(app.watts) || !std::isfinite(app.cpu)) return std::nullopt;
    return nlohmann::json{{"cpu", app.cpu}, {"name", app.name}, {"watts", app.watts}};
}

std::optional<AppHeat> appHeatFromJson(const nlohmann::json& value) {
    auto name = text::stringMember(value, "name");
    const auto watts = text::numberMember(value, "watts");
    const auto cpu = text::numberMember(value, "cpu");
    // Tested before the dereferences below, which need all three present.
    if (!name || !watts || !cpu) return std::nullopt;
    return AppHeat{std::move(*name), *watts, *cpu};
}
