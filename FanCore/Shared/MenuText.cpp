#include "FanCore/Shared/MenuText.h"

#include "FanCore/Text/Number.h"

#include <algorithm>

namespace MenuText {

std::string name(Mode mode) {
    switch (mode) {
    case Mode::automatic:
        return "Auto";
    case Mode::quiet:
        return "Quiet";
    case Mode::balanced:
        return "Balanced";
    case Mode::performance:
        return "Performance";
    case Mode::max:
        return "MAX";
    case Mode::custom:
        return "Custom";
    }
    // Reached only by a value outside the listed modes; without a default label, compilers can
    // warn when a new mode has no case.
    return "Auto";
}

std::string title(const Status& status) {
    std::string out = status.safety ? "\u26A0\uFE0E " : "";
    out += status.readOnly ? "RO" : name(status.mode);
    out += ' ';
    if (status.fans.empty()) {
        out += "no fan";
    } else {
        const auto fastest = std::max_element(
            status.fans.begin(), status.fans.end(),
            [](const Status::FanInfo& a, const Status::FanInfo& b) { return a.rpm < b.rpm; });
        out += text::format("%.1fk", fastest->rpm / 1000);
    }
    out += ' ';
    out += status.temp ? text::format("%.0f\u00B0", *status.temp) : "\u2013\u00B0";
    return out;
}

std::string modeLine(const Status& status) {
    // Read-only wins over safety: a line promising full speed would contradict macOS driving the
    // fans.
    if (status.readOnly) return "Read-only: macOS drives the fans";
    if (status.safety) return "Safety: fans at full until the chip cools below 88\u00B0C";
    // The rule in force, when one is, goes inside the parentheses.
    const std::string rule = status.rule ? *status.rule + "; " : "";
    // MAX and Auto describe the fans in fixed words, so they return before the target is looked
    // at.
    if (status.mode == Mode::max) return "Mode: MAX (" + rule + "fans held at full speed)";
    if (status.mode == Mode::automatic) return "Mode: Auto (" + rule + "macOS drives the fans)";
    std::string line = "Mode: " + name(status.mode);
    if (status.rule) line += " (" + *status.rule + ")";
    if (status.target) line += text::format(" \u00B7 fans at %.0f%%", *status.target);
    return line;
}

} // namespace MenuText
