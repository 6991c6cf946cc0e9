#pragma once

// What `ventara whatif` is asked: the window, the page to write and the
// settings to try, read from its command line.

#include "FanCore/Control/Settings.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace WhatIf {

/// One setting to try, with the name it is shown by.
struct Setting {
    std::string name;
    Settings settings;
    bool operator==(const Setting&) const = default;
};

struct Request {
    double hours = 24;
    std::optional<std::string> html;
    std::vector<Setting> settings;
    bool operator==(const Request&) const = default;
};

/// The usage line of the command.
inline constexpr const char* usage =
    "whatif [--hours 1-168] [--html FILE] SETTING [--floor 0-100] [--boost on|off]... "
    "(SETTING: quiet, balanced, performance, max or custom:T:P,...)";

/// Reads the arguments after "whatif". --hours and --html may stand
/// anywhere; each SETTING (a mode name or "custom:" and a curve) starts a
/// setting with floor 0 and the boost on, and a --floor or --boost after it
/// changes that setting. Answers the request or the message for a usage
/// error.
std::variant<Request, std::string> parseRequest(const std::vector<std::string>& args);

/// "quiet", "balanced floor 40%", "max boost off", "custom 50:0,80:100".
std::string settingName(const Settings& settings);

} // namespace WhatIf
