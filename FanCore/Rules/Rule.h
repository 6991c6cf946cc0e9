#pragma once

#include "FanCore/Control/Mode.h"
#include "FanCore/Control/Settings.h"
#include "FanCore/Rules/TimeWindow.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

/// One rule of the settings file: conditions on how the Mac is used, all of
/// which must hold, and an effect over the user's own settings. In the file
/// a rule is one flat object:
///   {"days": "mon-fri", "from": "22:00", "mode": "quiet", "to": "07:00"}
/// Conditions: "power" ("battery" or "ac"), "from" and "to" ("HH:MM", both
/// or neither) with optional "days", "running" (a program's name as the apps
/// ranking shows it). Effect: "mode" (required), "customCurve", "floor"
/// (0-100), "loadBoost"; an effect key left out keeps the user's value.
struct Rule {
    /// The power source asked for: true for "ac", false for "battery".
    std::optional<bool> plugged;
    std::optional<TimeWindow> window;
    /// A program name, compared exactly.
    std::optional<std::string> running;

    Mode mode = Mode::automatic;
    std::optional<std::string> customCurve;
    std::optional<double> floor;
    std::optional<bool> loadBoost;

    /// The rule in `value`, or why it cannot be used ("unknown mode
    /// \"turbo\""; user text in it bounded and escaped). `userCurve` is the
    /// settings' own custom curve, which a custom rule without its own
    /// follows. Null values count as absent; unknown keys are ignored.
    static std::variant<Rule, std::string> parse(const nlohmann::json& value,
                                                 const std::string& userCurve);

    /// The settings in force under this rule: its effect over `user`'s
    /// choices, validated, without kept keys.
    Settings over(const Settings& user) const;

    /// `user`'s own choices as the fans follow them: every field but the
    /// kept keys.
    static Settings choices(const Settings& user);

    /// The conditions as a short text: "on battery", "on AC", "22:00–07:00",
    /// "22:00–07:00 mon-fri", "ffmpeg running", several joined by ", ".
    /// The program name is bounded and escaped.
    std::string text() const;

    /// The effect as a short text: "quiet", "max, floor 40, boost on",
    /// "custom 40:0,80:100".
    std::string effectText() const;
};
