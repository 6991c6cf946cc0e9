/*
 * Reads the command line word by word into a request. Options for the window and the page go
 * straight into the request, while settings gather in a list whose last entry takes any floor or
 * boost that follows. The first bad word ends the reading with a message, so a partly read request
 * is never returned. Names are given at the end, from the finished settings.
 */
#include "FanCore/WhatIf/Request.h"

#include "FanCore/Curve/Curve.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <cmath>

namespace WhatIf {

namespace {

// A custom curve's text stays readable in a table and a legend.
constexpr size_t curveShown = 40;

} // namespace

std::string settingName(const Settings& s) {
    // Only what differs from floor 0 and boost on is added, so a plain mode is shown by its name
    // alone.
    std::string name(modes::rawValue(s.mode));
    if (s.mode == Mode::custom) name += " " + text::printable(s.customCurve, curveShown);
    if (s.floor > 0) name += " floor " + text::whole(s.floor) + "%";
    if (!s.loadBoost) name += " boost off";
    return name;
}

std::variant<Request, std::string> parseRequest(const std::vector<std::string>& args) {
    Request request;
    std::vector<Settings> settings;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Checked before each step to the next word, which keeps args[i + 1] and args[++i] inside
        // the list.
        const bool hasValue = i + 1 < args.size();
        if (word == "--hours") {
            const auto hours = hasValue ? text::number(args[++i]) : std::nullopt;
            // Written so that nan fails too.
            if (!hours || !(*hours > 0 && *hours <= 168)) return std::string(usage);
            request.hours = *hours;
        } else if (word == "--html") {
            if (!hasValue || args[i + 1].empty()) return std::string(usage);
            request.html = args[++i];
        } else if (word == "--floor") {
            const auto floor = hasValue ? text::number(args[++i]) : std::nullopt;
            // back() needs a setting to change, so a floor ahead of the first setting is a usage
            // error.
            if (settings.empty() || !floor || !(*floor >= 0 && *floor <= 100))
                return std::string(usage);
            settings.back().floor = *floor;
        } else if (word == "--boost") {
            if (settings.empty() || !hasValue || (args[i + 1] != "on" && args[i + 1] != "off"))
                return std::string(usage);
            settings.back().loadBoost = args[++i] == "on";
        } else if (word.rfind("custom:", 0) == 0) {
            // The prefix "custom:" is 7 characters long; the colons after it belong to the curve.
            const std::string curve = word.substr(7);
            const auto parsed = Curve::parsed(curve);
            if (const auto* error = std::get_if<CurveError>(&parsed))
                return "custom:" + text::printable(curve, curveShown) + ": " + error->what();
            settings.emplace_back(Mode::custom, 0, true, curve);
        } else if (word == "auto") {
            return std::string("auto is macOS's own fan curve, which the log cannot teach; "
                               "try quiet, balanced, performance, max or custom:T:P,...");
        } else if (const auto mode = modes::fromRawValue(word); mode && *mode != Mode::custom) {
            // A bare "custom" does not get here, as it has no curve, and ends in the usage line.
            settings.emplace_back(*mode, 0, true, std::string(Curve::defaultText));
        } else {
            return std::string(usage);
        }
    }
    if (settings.empty()) return std::string(usage);
    // Naming waits until now because a later word can still change a setting: "balanced" becomes
    // "balanced floor 40%" only once --floor is read.
    for (const Settings& s : settings)
        request.settings.push_back({settingName(s), s});
    return request;
}

} // namespace WhatIf
