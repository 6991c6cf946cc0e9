/*
 * Edits the rules list as raw JSON, without parsing rules, so entries that Rule::parse would
 * refuse can still be moved or removed. The numbered edits check the list and then the numbers
 * before changing anything. The two panel setters find their rule by its exact set of condition
 * keys, then let place() create, reuse or erase it.
 */
#include "FanCore/Rules/RuleEdits.h"

#include <array>
#include <string_view>

namespace RuleEdits {

namespace {

// A key missing from this list counts as a condition, so a new effect key must be added here or
// rules using it stop matching the panel's two cases.
constexpr std::array<std::string_view, 4> effectKeys = {"customCurve", "floor", "loadBoost",
                                                        "mode"};

bool isEffect(const std::string& key) {
    for (std::string_view effect : effectKeys) {
        if (effect == key) return true;
    }
    return false;
}

/// The keys of `rule` that are not effect keys (null ones left out), when it
/// is an object.
std::optional<std::vector<std::string>> conditionKeys(const nlohmann::json& rule) {
    if (!rule.is_object()) return std::nullopt;
    std::vector<std::string> out;
    // Objects of nlohmann::json iterate in key order, so "from" comes before "to" however the file
    // wrote them. The comparisons below rely on that order. An unknown key is collected too, which
    // makes the rule differ from the panel's.
    for (const auto& [key, value] : rule.items()) {
        if (!value.is_null() && !isEffect(key)) out.push_back(key);
    }
    return out;
}

// Entries that are not objects are stepped over but still counted, so the index is the place in
// the whole list.
std::optional<size_t> firstWith(const nlohmann::json& rules,
                                bool (*is)(const nlohmann::json&,
                                           const std::vector<std::string>&)) {
    if (!rules.is_array()) return std::nullopt;
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto keys = conditionKeys(rules[i]);
        if (keys && is(rules[i], *keys)) return i;
    }
    return std::nullopt;
}

// Null passes, since it stands for a list not yet made.
std::optional<std::string> notAList(const nlohmann::json& rules) {
    if (rules.is_null() || rules.is_array()) return std::nullopt;
    return std::string("the rules in the settings file are not a list");
}

std::optional<std::string> outOfRange(const nlohmann::json& rules, long number) {
    const size_t count = rules.is_array() ? rules.size() : 0;
    // The test for 1 comes first: a negative number cast to size_t would turn into a huge one.
    if (number >= 1 && size_t(number) <= count) return std::nullopt;
    if (count == 0) return std::string("there are no rules");
    return "no rule " + std::to_string(number) + " (there are " + std::to_string(count) +
           (count == 1 ? " rule)" : " rules)");
}

/// Makes `rules` a list, or leaves it when it is not null.
void listed(nlohmann::json& rules) {
    if (rules.is_null()) rules = nlohmann::json::array();
}

/// One of the panel's rules, found at `at`, to be set: that rule, or a new
/// one at the end when there is none. When it is not `wanted`, the rule is
/// removed and the answer is null.
nlohmann::json* place(nlohmann::json& rules, std::optional<size_t> at, bool wanted) {
    // With nothing wanted and nothing found, `rules` is left as it is, so a null value does not
    // become an empty list. Otherwise the pointer leads into the list and holds only until the
    // list next changes.
    if (!wanted) {
        if (at) rules.erase(*at);
        return nullptr;
    }
    listed(rules);
    if (!at) {
        rules.push_back(nlohmann::json::object());
        return &rules.back();
    }
    return &rules[*at];
}

} // namespace

std::optional<std::string> add(nlohmann::json& rules, nlohmann::json rule) {
    if (auto error = notAList(rules)) return error;
    listed(rules);
    rules.push_back(std::move(rule));
    return std::nullopt;
}

std::optional<std::string> remove(nlohmann::json& rules, long number) {
    if (auto error = notAList(rules)) return error;
    if (auto error = outOfRange(rules, number)) return error;
    rules.erase(size_t(number - 1));
    return std::nullopt;
}

std::optional<std::string> move(nlohmann::json& rules, long from, long to) {
    if (auto error = notAList(rules)) return error;
    if (auto error = outOfRange(rules, from)) return error;
    if (auto error = outOfRange(rules, to)) return error;
    // The insert position counts in the shortened list. Moving 1 to 3 in A, B, C leaves B, C, and
    // inserting at offset 2, the end, gives B, C, A. Both numbers were checked beforehand, as a
    // failure after the erase would lose the rule.
    nlohmann::json rule = std::move(rules[size_t(from - 1)]);
    rules.erase(size_t(from - 1));
    rules.insert(rules.begin() + (to - 1), std::move(rule));
    return std::nullopt;
}

std::optional<size_t> batteryRule(const nlohmann::json& rules) {
    return firstWith(rules, [](const nlohmann::json& rule, const std::vector<std::string>& keys) {
        // The key comparison must stay first: reading a missing key of a const object is
        // undefined.
        return keys == std::vector<std::string>{"power"} && rule["power"] == "battery";
    });
}

std::optional<size_t> quietHoursRule(const nlohmann::json& rules) {
    return firstWith(rules, [](const nlohmann::json&, const std::vector<std::string>& keys) {
        return keys == std::vector<std::string>{"from", "to"};
    });
}

void setBattery(nlohmann::json& rules, std::optional<Mode> mode) {
    if (notAList(rules)) return;
    nlohmann::json* rule = place(rules, batteryRule(rules), mode.has_value());
    // Only the keys named below are assigned, so a "floor" already in the rule survives.
    if (!rule || !mode) return;
    (*rule)["mode"] = std::string(modes::rawValue(*mode));
    (*rule)["power"] = "battery";
}

void setQuietHours(nlohmann::json& rules, const std::optional<QuietHours>& hours) {
    if (notAList(rules)) return;
    nlohmann::json* rule = place(rules, quietHoursRule(rules), hours.has_value());
    if (!rule || !hours) return;
    (*rule)["from"] = hours->from;
    (*rule)["to"] = hours->to;
    (*rule)["mode"] = std::string(modes::rawValue(hours->mode));
}

} // namespace RuleEdits
