#include "FanCore/Control/Settings.h"

#include "FanCore/Text/Json.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

Settings Settings::validated() const {
    Settings out = *this;
    if (!std::isfinite(out.floor)) {
        out.floor = 0;
    } else if (out.floor < 0) {
        out.floor = 0;
    } else if (out.floor > 100) {
        out.floor = 100;
    }
    if (out.mode == Mode::custom && !Curve::tryParse(out.customCurve)) out.mode = Mode::balanced;
    return out;
}

std::string Settings::encoded() const {
    if (!std::isfinite(floor)) return {};
    nlohmann::json object = kept.is_object() ? kept : nlohmann::json::object();
    object["customCurve"] = customCurve;
    object["floor"] = floor;
    object["loadBoost"] = loadBoost;
    object["mode"] = std::string(modes::rawValue(mode));
    if (label) {
        object["label"] = *label;
    } else {
        object.erase("label");
    }
    return text::dumpJson(object, 2);
}

namespace {

constexpr const char* knownKeys[] = {"customCurve", "floor", "label", "loadBoost", "mode"};

// Rules nest two levels (a list of objects); room for what later versions add.
constexpr size_t keptLevels = 32;

/// Decodes the object's keys over the defaults; absent on a wrong type or an
/// unknown mode. Missing and null keys keep the default; the other keys are
/// kept as they are.
std::optional<Settings> decode(const nlohmann::json& object) {
    Settings out;
    for (const auto& [key, value] : object.items()) {
        // A value nested deeper than any this program writes is not kept:
        // copying or writing it back would recurse without bound.
        if (std::find(std::begin(knownKeys), std::end(knownKeys), key) == std::end(knownKeys) &&
            text::nestsWithin(value, keptLevels))
            out.kept[key] = value;
    }
    const auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    };
    if (const auto* value = field("mode")) {
        if (!value->is_string()) return std::nullopt;
        auto mode = modes::fromRawValue(value->get_ref<const std::string&>());
        if (!mode) return std::nullopt;
        out.mode = *mode;
    }
    if (const auto* value = field("floor")) {
        if (!value->is_number()) return std::nullopt;
        out.floor = value->get<double>();
    }
    if (const auto* value = field("loadBoost")) {
        if (!value->is_boolean()) return std::nullopt;
        out.loadBoost = value->get<bool>();
    }
    if (const auto* value = field("customCurve")) {
        if (!value->is_string()) return std::nullopt;
        out.customCurve = value->get<std::string>();
    }
    if (const auto* value = field("label")) {
        if (!value->is_string()) return std::nullopt;
        out.label = value->get<std::string>();
    }
    return out;
}

} // namespace

std::optional<Settings::Noted> Settings::parseNoted(std::string_view data) {
    const auto json = text::parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    const auto decoded = decode(*json);
    if (!decoded) return std::nullopt;
    Noted out{decoded->validated(), std::nullopt};
    if (out.settings.mode != decoded->mode) {
        out.note = "custom curve \"" + decoded->customCurve + "\" is invalid; running " +
                   std::string(modes::rawValue(out.settings.mode));
    }
    return out;
}

std::optional<Settings> Settings::parse(std::string_view data) {
    auto noted = parseNoted(data);
    if (!noted) return std::nullopt;
    return std::move(noted->settings);
}
