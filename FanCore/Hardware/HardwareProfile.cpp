/*
 * Turns hardware profiles into JSON and back, strictly on the way in. Encoding puts all seven
 * fields in one object and prints it unless a speed is not finite. decode parses text and passes
 * the result to fromJson, which checks every field before it fills a profile, so callers get a
 * complete profile or nothing.
 */
#include "FanCore/Hardware/HardwareProfile.h"

#include "FanCore/Text/Json.h"

#include <climits>
#include <cmath>

namespace {

// The unsigned test comes first because the library counts unsigned numbers as integers too; read
// as int64_t, 2^64 - 1 would become -1 and pass the range check. Floating-point numbers are
// refused even when whole, such as 2.0.
std::optional<int> integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > uint64_t(INT_MAX)) return std::nullopt;
        return int(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number < INT_MIN || number > INT_MAX) return std::nullopt;
        return int(number);
    }
    return std::nullopt;
}

// Integers are accepted and widened, while a single element that is not a number rejects the whole
// array. An empty array gives an empty list.
std::optional<std::vector<double>> numbers(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<double> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number()) return std::nullopt;
        result.push_back(element.get<double>());
    }
    return result;
}

bool allFinite(const std::vector<double>& values) {
    for (double value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

} // namespace

nlohmann::json HardwareProfile::json() const {
    return nlohmann::json{{"model", model},      {"modeKeyCase", modeKeyCase}, {"hasFtst", hasFtst},
                          {"fans", fans},        {"fanMin", fanMin},           {"fanMax", fanMax},
                          {"chipKeys", chipKeys}};
}

std::optional<std::string> HardwareProfile::encoded() const {
    // JSON has no NaN or infinity; the library writes them as null, which numbers() would refuse
    // on the way back.
    if (!allFinite(fanMin) || !allFinite(fanMax)) return std::nullopt;
    return text::dumpJson(json(), 2);
}

std::optional<HardwareProfile> HardwareProfile::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // Null means the field is missing; a field holding JSON null gives a valid pointer and fails
    // the type checks instead.
    const auto field = [&](const char* name) -> const nlohmann::json* {
        const auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    const auto* model = field("model");
    const auto* modeKeyCase = field("modeKeyCase");
    const auto* hasFtst = field("hasFtst");
    const auto* fans = field("fans");
    const auto* fanMin = field("fanMin");
    const auto* fanMax = field("fanMax");
    const auto* chipKeys = field("chipKeys");
    if (!model || !modeKeyCase || !hasFtst || !fans || !fanMin || !fanMax || !chipKeys) {
        return std::nullopt;
    }
    if (!model->is_string() || !modeKeyCase->is_string() || !hasFtst->is_boolean()) {
        return std::nullopt;
    }
    const auto fanCount = integer(*fans);
    const auto chipCount = integer(*chipKeys);
    auto mins = numbers(*fanMin);
    auto maxes = numbers(*fanMax);
    if (!fanCount || !chipCount || !mins || !maxes) return std::nullopt;

    HardwareProfile profile;
    profile.model = model->get<std::string>();
    profile.modeKeyCase = modeKeyCase->get<std::string>();
    profile.hasFtst = hasFtst->get<bool>();
    profile.fans = *fanCount;
    profile.fanMin = std::move(*mins);
    profile.fanMax = std::move(*maxes);
    profile.chipKeys = *chipCount;
    return profile;
}

std::optional<HardwareProfile> HardwareProfile::decode(std::string_view text) {
    const auto parsed = text::parseJson(text);
    if (!parsed) return std::nullopt;
    return fromJson(*parsed);
}
