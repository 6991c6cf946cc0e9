/*
 * Reads the user's rules list into parsed entries and picks the one in force. of() keeps usable
 * rules in file order and leaves a note for each it skips; firstMatch() then takes the first whose
 * conditions all hold, so earlier rules win. inForce() turns that match into settings.
 */
#include "FanCore/Rules/RuleSet.h"

#include <algorithm>

namespace {

// The static null lets a reference be returned when the key is absent.
const nlohmann::json& rulesValue(const Settings& user) {
    static const nlohmann::json none;
    const auto found = user.kept.find("rules");
    return found == user.kept.end() ? none : *found;
}

bool holds(const Rule& rule, const RuleReadings& now) {
    if (rule.plugged && now.plugged != rule.plugged) return false;
    if (rule.window && !rule.window->contains(now.local)) return false;
    // Without program readings, a rule that names a program does not hold.
    if (rule.running && !(now.programs && now.programs->holds(*rule.running, now.now)))
        return false;
    return true;
}

} // namespace

RuleSet RuleSet::of(const Settings& user) {
    RuleSet out;
    const nlohmann::json& rules = rulesValue(user);
    if (rules.is_null()) return out;
    if (!rules.is_array()) {
        out.notes.push_back("rules skipped: not a list");
        return out;
    }
    size_t number = 0;
    for (const auto& value : rules) {
        // Skipped rules are counted too: if the second of three is bad, the entries are numbered 1
        // and 3, matching the file.
        ++number;
        auto parsed = Rule::parse(value, user.customCurve);
        if (auto* rule = std::get_if<Rule>(&parsed)) {
            out.rules.push_back({number, std::move(*rule)});
        } else {
            out.notes.push_back("rule " + std::to_string(number) +
                                " skipped: " + std::get<std::string>(parsed));
        }
    }
    return out;
}

bool RuleSet::anyIn(const Settings& user) {
    const nlohmann::json& rules = rulesValue(user);
    // A value that is not a list counts as well, although of() gets no rule from it.
    return !rules.is_null() && !(rules.is_array() && rules.empty());
}

bool RuleSet::readsClock() const {
    return std::any_of(rules.begin(), rules.end(),
                       [](const Entry& entry) { return entry.rule.window.has_value(); });
}

std::vector<std::string> RuleSet::programs() const {
    std::vector<std::string> out;
    for (const Entry& entry : rules) {
        if (entry.rule.running) out.push_back(*entry.rule.running);
    }
    return out;
}

const RuleSet::Entry* RuleSet::firstMatch(const RuleReadings& now) const {
    for (const Entry& entry : rules) {
        if (holds(entry.rule, now)) return &entry;
    }
    return nullptr;
}

InForce RuleSet::inForce(const Settings& user, const RuleReadings& now) const {
    // A set label switches the rules off, and the user's own choices apply.
    const Entry* entry = user.label ? nullptr : firstMatch(now);
    if (!entry) return {Rule::choices(user), std::nullopt, std::nullopt};
    return {entry->rule.over(user), entry->rule.text(), entry->number};
}

std::optional<size_t> RuleSet::numberOf(const std::string& rule) const {
    // Where two rules have the same text, the earlier one's number is returned.
    for (const Entry& entry : rules) {
        if (entry.rule.text() == rule) return entry.number;
    }
    return std::nullopt;
}
