/*
 * Turns run results into lines of JSON text and back. Writing and reading are not symmetric:
 * runsLine gives up on the whole result as soon as one number is unfit, while the reader forgives
 * an unusable optional value but not an unusable required one. The nested spec goes through the
 * RunSpec converters in both directions, so its rules apply here too. readRuns feeds the lines of
 * a whole text to readRunsLine one at a time, so one damaged line costs only that result.
 */
#include "FanCore/HeatTest/RunResult.h"

#include "FanCore/Text/Json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace HeatTest {

std::string runsLine(const RunResult& r) {
    // Checked before the object is built because nlohmann::json dumps NaN and infinity as null,
    // which readRunsLine would then refuse for a required key. The start joins the list as epoch
    // seconds so that the same test covers it.
    for (double value : {r.baseline, r.idleWait, r.peak, r.heatRate, r.heavyPct, r.meanRPM,
                         r.maxRPM, r.opsPerSec, r.slowdownPct, text::epochSeconds(r.start)}) {
        if (!std::isfinite(value)) return {};
    }
    auto spec = runSpecToJson(r.spec);
    if (!spec) return {};
    nlohmann::json object = {
        {"baseline", r.baseline},   {"heatRate", r.heatRate},
        {"heavyPct", r.heavyPct},   {"idleReached", r.idleReached},
        {"idleWait", r.idleWait},   {"maxRPM", r.maxRPM},
        {"meanRPM", r.meanRPM},     {"opsPerSec", r.opsPerSec},
        {"peak", r.peak},           {"slowdownPct", r.slowdownPct},
        {"spec", std::move(*spec)}, {"start", text::isoUTC(r.start)},
    };
    const std::pair<const char*, const std::optional<double>&> optionals[] = {
        {"cooldown", r.cooldown}, {"slowdownTemp", r.slowdownTemp}, {"timeToHeavy", r.timeToHeavy}};
    for (const auto& [key, value] : optionals) {
        if (!value) continue;
        if (!std::isfinite(*value)) return {};
        object[key] = *value;
    }
    // A bool has no non-finite form, so this optional stays out of the loop above.
    if (r.plugged) object["plugged"] = *r.plugged;
    return text::dumpJson(object) + "\n";
}

std::optional<RunResult> readRunsLine(std::string_view line) {
    // At most one line feed goes; a carriage return before it stays and is left to the JSON parser
    // as white space.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const auto parsed = text::parseJson(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& o = *parsed;
    const auto spec = runSpecFromJson(text::member(o, "spec"));
    const auto startText = text::stringMember(o, "start");
    const auto start = startText ? text::fromIsoUTC(*startText) : std::nullopt;
    const auto baseline = text::numberMember(o, "baseline");
    const auto idleWait = text::numberMember(o, "idleWait");
    const auto idleReached = text::booleanMember(o, "idleReached");
    const auto peak = text::numberMember(o, "peak");
    const auto heatRate = text::numberMember(o, "heatRate");
    const auto heavyPct = text::numberMember(o, "heavyPct");
    const auto meanRPM = text::numberMember(o, "meanRPM");
    const auto maxRPM = text::numberMember(o, "maxRPM");
    const auto opsPerSec = text::numberMember(o, "opsPerSec");
    const auto slowdownPct = text::numberMember(o, "slowdownPct");
    if (!spec || !start || !baseline || !idleWait || !idleReached || !peak || !heatRate ||
        !heavyPct || !meanRPM || !maxRPM || !opsPerSec || !slowdownPct) {
        return std::nullopt;
    }
    // The four optional fields take the lookup's result as it is, so a wrong type there leaves the
    // field absent and keeps the record.
    return RunResult{.spec = *spec,
                     .start = *start,
                     .baseline = *baseline,
                     .idleWait = *idleWait,
                     .idleReached = *idleReached,
                     .peak = *peak,
                     .heatRate = *heatRate,
                     .timeToHeavy = text::numberMember(o, "timeToHeavy"),
                     .heavyPct = *heavyPct,
                     .meanRPM = *meanRPM,
                     .maxRPM = *maxRPM,
                     .opsPerSec = *opsPerSec,
                     .slowdownPct = *slowdownPct,
                     .slowdownTemp = text::numberMember(o, "slowdownTemp"),
                     .cooldown = text::numberMember(o, "cooldown"),
                     .plugged = text::booleanMember(o, "plugged")};
}

std::vector<RunResult> readRuns(std::string_view content) {
    std::vector<RunResult> results;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        const auto line = content.substr(0, end);
        if (!line.empty()) {
            if (auto result = readRunsLine(line)) results.push_back(std::move(*result));
        }
        // Without a further line feed, substr has already taken the rest. The loop must stop
        // before remove_prefix, since npos + 1 wraps to 0 and the same piece would be read for
        // ever.
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return results;
}

} // namespace HeatTest
