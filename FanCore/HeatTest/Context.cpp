/*
 * Writes a test's context as a JSON object of strings and reads such an object back as a plain
 * map. Numbers travel as text, so a large seed keeps all its digits even in readers that hold
 * numbers as doubles.
 */
#include "FanCore/HeatTest/Context.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <nlohmann/json.hpp>

namespace HeatTest {

std::string contextJson(const Context& c) {
    const nlohmann::json object = {{"model", c.model},
                                   {"room", c.room ? text::shortest(*c.room) : ""},
                                   {"seconds", std::to_string(c.seconds)},
                                   {"seed", std::to_string(c.seed)},
                                   {"started", text::isoUTC(c.started)}};
    return text::dumpJson(object);
}

std::map<std::string, std::string> readContextJson(std::string_view data) {
    const auto parsed = text::parseJson(data);
    if (!parsed || !parsed->is_object()) return {};
    std::map<std::string, std::string> members;
    for (const auto& [key, value] : parsed->items()) {
        // One value of another type discards the members already collected, so the caller never
        // gets half an object.
        if (!value.is_string()) return {};
        members.emplace(key, value.get<std::string>());
    }
    return members;
}

} // namespace HeatTest
