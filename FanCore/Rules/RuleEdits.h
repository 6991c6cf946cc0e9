#pragma once

#include "FanCore/Control/Mode.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

/// The changes the command line and the panel make to a rules list (the
/// settings file's "rules" value: null when absent, otherwise a list). Each
/// edit changes the list in place, or answers why it cannot and leaves it as
/// it was; rules it does not touch stay exactly as written.
namespace RuleEdits {

/// Adds `rule` at the end: the rules before it keep their precedence.
std::optional<std::string> add(nlohmann::json& rules, nlohmann::json rule);

/// Removes rule `number` (from 1).
std::optional<std::string> remove(nlohmann::json& rules, long number);

/// Moves rule `from` to place `to` (both from 1); the rules between shift.
std::optional<std::string> move(nlohmann::json& rules, long from, long to);

/// The panel's two common cases: the first rule whose one condition is the
/// battery, and the first whose one condition is a time window on every day.
/// Absent when there is none (or `rules` is not a list).
std::optional<size_t> batteryRule(const nlohmann::json& rules);
std::optional<size_t> quietHoursRule(const nlohmann::json& rules);

/// The battery rule's mode set (added at the end when there is none), or the
/// rule removed for no mode. Its other effect keys stay.
void setBattery(nlohmann::json& rules, std::optional<Mode> mode);

struct QuietHours {
    /// "HH:MM".
    std::string from;
    std::string to;
    Mode mode;
};
/// The quiet-hours rule's window and mode set (added at the end when there is
/// none), or the rule removed for none. Its other effect keys stay.
void setQuietHours(nlohmann::json& rules, const std::optional<QuietHours>& hours);

} // namespace RuleEdits
