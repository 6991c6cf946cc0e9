#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What matters about a Mac's fan hardware for deciding whether to take
/// control of it.
struct HardwareProfile {
    std::string model;          // "Mac17,9"
    std::string modeKeyCase;    // "Md" or "md": the case of fan 0's mode key
    bool hasFtst = false;       // the "Ftst" key can be read
    int fans = 0;               // the count "FNum" reports
    std::vector<double> fanMin; // of each fan that could be read, in fan order
    std::vector<double> fanMax;
    int chipKeys = 0; // number of chip temperature keys

    bool operator==(const HardwareProfile&) const = default;

    /// The JSON object with the seven keys.
    nlohmann::json json() const;
    /// Pretty-printed JSON with keys in sorted order; absent when a speed is
    /// not finite.
    std::optional<std::string> encoded() const;

    /// A profile from a JSON object holding all seven keys with their types
    /// (model and modeKeyCase strings, hasFtst a boolean, fans and chipKeys
    /// integers, fanMin and fanMax arrays of numbers); absent otherwise.
    /// Unknown keys are ignored. Never throws.
    static std::optional<HardwareProfile> fromJson(const nlohmann::json& object);
    /// The same from JSON text, whatever its bytes.
    static std::optional<HardwareProfile> decode(std::string_view text);
};
