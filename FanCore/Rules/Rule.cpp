/*
 * Turns one JSON rule into a checked Rule, applies its effect to the user's settings and words
 * both halves for display. parse() stops at the first fault and returns its reason as a string, so
 * a Rule that comes back has a known mode and at least one condition. over() starts from choices()
 * and replaces only what the rule sets. text() and effectText() word the conditions and the effect
 * separately.
 */
#include "FanCore/Rules/Rule.h"

#include "FanCore/Curve/Curve.h"
#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <cmath>

namespace {

// A program name or a value quoted back in a note stays short.
constexpr size_t quotedCap = 40;

/// `value` as JSON text, bounded and escaped for a note.
std::string quoted(const nlohmann::json& value) {
    return text::printable(text::dumpJson(value), quotedCap);
}

// Null and a missing key both give nullptr, so callers test one thing. The pointer leads into
// `object` and is good only while that stays unchanged.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

} // namespace

std::variant<Rule, std::string> Rule::parse(const nlohmann::json& value,
                                            const std::string& userCurve) {
    if (!value.is_object()) return std::string("not an object");
    Rule rule;

    const auto* mode = field(value, "mode");
    if (!mode) return std::string("no mode");
    // get_ref throws on a value of another type, so the type is tested first; a mode of 5 then
    // ends in the same message as an unknown word.
    const auto known =
        mode->is_string() ? modes::fromRawValue(mode->get_ref<const std::string&>()) : std::nullopt;
    if (!known) return "unknown mode " + quoted(*mode);
    rule.mode = *known;

    if (const auto* power = field(value, "power")) {
        // Comparing JSON with a string needs no type test: a number or a list equals neither word
        // and falls through to the error.
        if (*power == "battery") {
            rule.plugged = false;
        } else if (*power == "ac") {
            rule.plugged = true;
        } else {
            return "power must be \"battery\" or \"ac\", not " + quoted(*power);
        }
    }

    const auto* from = field(value, "from");
    const auto* to = field(value, "to");
    const auto* days = field(value, "days");
    if (from || to) {
        if (!from || !to) return std::string("from and to go together");
        TimeWindow window;
        const std::pair<const nlohmann::json*, int*> ends[] = {{from, &window.from},
                                                               {to, &window.to}};
        // Both ends take the same path, each result written through its pointer into `window`, so
        // a bad time is quoted whichever end holds it.
        for (const auto& [given, minutes] : ends) {
            const auto clock = given->is_string()
                                   ? TimeWindow::clock(given->get_ref<const std::string&>())
                                   : std::nullopt;
            if (!clock) return "bad time " + quoted(*given) + " (HH:MM, 00:00 to 23:59)";
            *minutes = *clock;
        }
        // Only equal ends are refused. A start later than the end, as in 22:00 to 07:00, passes.
        if (window.from == window.to) return std::string("from and to are the same time");
        if (days) {
            const auto bits = days->is_string()
                                  ? TimeWindow::daysOf(days->get_ref<const std::string&>())
                                  : std::nullopt;
            if (!bits) return "bad days " + quoted(*days) + " (like mon-fri, sat,sun or fri-mon)";
            window.days = *bits;
            window.daysText = days->get<std::string>();
        }
        rule.window = window;
    } else if (days) {
        return std::string("days need from and to");
    }

    if (const auto* running = field(value, "running")) {
        if (!running->is_string() || running->get_ref<const std::string&>().empty())
            return std::string("running needs a program name");
        rule.running = running->get<std::string>();
    }

    // These test whether each optional is set, not its value: "battery" stores false in `plugged`
    // and still counts as a condition.
    if (!rule.plugged && !rule.window && !rule.running)
        return std::string("no condition (power, from and to, or running)");

    if (const auto* floor = field(value, "floor")) {
        // Both ends of the range are accepted, so a floor of 0 is a set value that replaces the
        // user's, unlike a floor left out.
        const auto number = text::finiteNumber(*floor);
        if (!number || *number < 0 || *number > 100)
            return std::string("floor must be a number from 0 to 100");
        rule.floor = *number;
    }
    if (const auto* boost = field(value, "loadBoost")) {
        if (!boost->is_boolean()) return std::string("loadBoost must be true or false");
        rule.loadBoost = boost->get<bool>();
    }
    if (const auto* curve = field(value, "customCurve")) {
        if (!curve->is_string()) return std::string("customCurve must be a curve text");
        const auto& curveText = curve->get_ref<const std::string&>();
        // The curve is checked whatever the mode is, because over() copies it in any mode. The
        // text is what gets stored, not the parsed curve.
        const auto parsed = Curve::parsed(curveText);
        if (const auto* error = std::get_if<CurveError>(&parsed))
            return "invalid custom curve " + quoted(*curve) + " (" + error->what() + ")";
        rule.customCurve = curveText;
    }
    // This comes last because it needs both the mode and the rule's own curve. A rule that leans
    // on the user's curve is refused while that curve does not parse.
    if (rule.mode == Mode::custom && !rule.customCurve && !Curve::tryParse(userCurve))
        return std::string("mode custom without a customCurve, and the settings' own is invalid");
    return rule;
}

Settings Rule::choices(const Settings& user) {
    // Field by field: the kept keys, the rules among them, are not copied.
    Settings out(user.mode, user.floor, user.loadBoost, user.customCurve);
    out.label = user.label;
    return out;
}

// validated() runs after every replacement, so it judges the combined settings rather than the
// user's values alone.
Settings Rule::over(const Settings& user) const {
    Settings out = choices(user);
    out.mode = mode;
    if (customCurve) out.customCurve = *customCurve;
    if (floor) out.floor = *floor;
    if (loadBoost) out.loadBoost = *loadBoost;
    return out.validated();
}

// RuleSet::numberOf finds a rule by comparing this text, so the same conditions must always give
// the same words.
std::string Rule::text() const {
    std::string out;
    const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (plugged) add(*plugged ? "on AC" : "on battery");
    if (window) add(window->text());
    if (running) add(text::printable(*running, quotedCap) + " running");
    return out;
}

// The curve is shown only in custom mode, though over() applies it in any. A floor of 40 is
// printed by text::whole and one of 12.5 by text::shortest.
std::string Rule::effectText() const {
    std::string out(modes::rawValue(mode));
    if (mode == Mode::custom && customCurve) out += " " + text::printable(*customCurve, quotedCap);
    if (floor)
        out += ", floor " +
               (*floor == std::floor(*floor) ? text::whole(*floor) : text::shortest(*floor));
    if (loadBoost) out += *loadBoost ? ", boost on" : ", boost off";
    return out;
}
