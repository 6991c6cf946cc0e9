#pragma once

#include "FanCore/Control/Mode.h"
#include "FanCore/Curve/Curve.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

/// What the user chose: the mode and its options. Read from the settings file
/// only through parseNoted, written through encoded().
struct Settings {
    struct Noted;

    /// Every field at its default.
    Settings() = default;
    /// The given choices, without a label.
    Settings(Mode mode_, double floor_, bool loadBoost_, std::string customCurve_)
        : mode(mode_), floor(floor_), loadBoost(loadBoost_), customCurve(std::move(customCurve_)) {}

    Mode mode = Mode::automatic;
    /// The lowest fan percentage aimed for in a curve mode.
    double floor = 0;
    /// Raise the fans with CPU load before the chip heats up.
    bool loadBoost = true;
    /// The curve text followed in mode custom.
    std::string customCurve = std::string(Curve::defaultText);
    /// Set while a heat test has taken over the fans; absent for the user's own settings.
    std::optional<std::string> label;
    /// The keys of the file this version does not read itself (the rules
    /// among them), as written: every program that writes the file passes
    /// them on. Always a JSON object. A value nested more than 32 levels
    /// deep is not kept.
    nlohmann::json kept = nlohmann::json::object();

    bool operator==(const Settings&) const = default;

    /// The same settings made safe to follow: the floor limited to 0...100 (0
    /// when not finite), and mode custom with an invalid curve turned into
    /// balanced. The curve text and the label stay as they are.
    Settings validated() const;

    /// The settings file content: one pretty-printed JSON object with sorted
    /// keys, the label only when present, the kept keys beside the known
    /// ones. Not validated first. Empty when the
    /// floor is not finite, as JSON cannot hold it.
    std::string encoded() const;

    /// Reads settings file content and validates it; `note` tells why the mode
    /// changed. Absent when the content is not a JSON object, a known key has
    /// the wrong type, or the mode is not one of the six names. Never throws.
    static std::optional<Noted> parseNoted(std::string_view data);

    /// The settings of parseNoted, without the note.
    static std::optional<Settings> parse(std::string_view data);
};

struct Settings::Noted {
    Settings settings;
    std::optional<std::string> note;
};
