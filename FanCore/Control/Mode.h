#pragma once

#include <array>
#include <optional>
#include <string_view>

/// How the user wants the fans to behave. The raw value (the name) is how a
/// mode is written in files and typed on the command line.
enum class Mode { automatic, quiet, balanced, performance, max, custom };

namespace modes {

/// The six modes in their fixed order.
inline constexpr std::array<Mode, 6> allCases = {Mode::automatic, Mode::quiet, Mode::balanced,
                                                 Mode::performance, Mode::max, Mode::custom};

/// The raw value: "auto", "quiet", "balanced", "performance", "max", "custom".
constexpr std::string_view rawValue(Mode mode) {
    switch (mode) {
    case Mode::automatic: return "auto";
    case Mode::quiet: return "quiet";
    case Mode::balanced: return "balanced";
    case Mode::performance: return "performance";
    case Mode::max: return "max";
    case Mode::custom: return "custom";
    }
    return "auto";
}

/// The mode whose raw value equals `text` exactly (case-sensitive), or none.
constexpr std::optional<Mode> fromRawValue(std::string_view text) {
    for (Mode mode : allCases) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

} // namespace modes
