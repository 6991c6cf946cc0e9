/*
 * Pins down the JSON form of a hardware profile: the exact text, the round trip and the inputs
 * that decoding must refuse. The sample mac17_9 is the base throughout, and most failure cases
 * change one field of its JSON, so a refusal can be traced to that field.
 */
#include "FanCore/Hardware/HardwareProfile.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

const HardwareProfile mac17_9{"Mac17,9", "md", false, 2, {2317, 2317}, {7826, 7826.5}, 65};

TEST(HardwareProfile, EncodedWithSortedKeys) {
    EXPECT_EQ(mac17_9.encoded(), R"({
  "chipKeys": 65,
  "fanMax": [
    7826.0,
    7826.5
  ],
  "fanMin": [
    2317.0,
    2317.0
  ],
  "fans": 2,
  "hasFtst": false,
  "modeKeyCase": "md",
  "model": "Mac17,9"
})");
}

TEST(HardwareProfile, RoundTrips) {
    // Empty strings and empty lists are valid values and must survive the round trip.
    const HardwareProfile empty{"", "Md", true, 0, {}, {}, 0};
    for (const auto& profile : {mac17_9, empty}) {
        EXPECT_EQ(HardwareProfile::decode(*profile.encoded()), profile);
    }
}

TEST(HardwareProfile, EncodingFailsOnSpeedsThatAreNotFinite) {
    HardwareProfile profile = mac17_9;
    // The second minimum here and the first maximum below show that both lists are checked, and
    // past their first element.
    profile.fanMin[1] = NAN;
    EXPECT_FALSE(profile.encoded());
    profile = mac17_9;
    profile.fanMax[0] = INFINITY;
    EXPECT_FALSE(profile.encoded());
}

TEST(HardwareProfile, DecodeAcceptsIntegersForSpeedsAndIgnoresUnknownKeys) {
    const auto profile = HardwareProfile::decode(
        R"({"model":"Mac18,5","modeKeyCase":"md","hasFtst":false,"fans":1,"fanMin":[1000],)"
        R"("fanMax":[4900.25],"chipKeys":48,"note":null})");
    EXPECT_EQ(profile, (HardwareProfile{"Mac18,5", "md", false, 1, {1000}, {4900.25}, 48}));
}

TEST(HardwareProfile, DecodeFailures) {
    const std::string good = *mac17_9.encoded();
    // Each call starts from a new object, so changes do not add up between cases.
    const auto without = [&](const char* key) {
        auto object = mac17_9.json();
        object.erase(key);
        return object.dump();
    };
    const auto with = [&](const char* key, nlohmann::json value) {
        auto object = mac17_9.json();
        object[key] = std::move(value);
        return object.dump();
    };
    // 3000000000 is above INT_MAX and -3000000000 below INT_MIN, which tests both integer
    // branches. Cutting the last character of the good text removes its closing brace. The last
    // string is given its length because it begins with a zero byte.
    const std::string cases[] = {
        without("model"),
        without("modeKeyCase"),
        without("hasFtst"),
        without("fans"),
        without("fanMin"),
        without("fanMax"),
        without("chipKeys"),
        with("model", 17),
        with("modeKeyCase", nullptr),
        with("hasFtst", 0),
        with("hasFtst", "false"),
        with("fans", 2.0),
        with("fans", "2"),
        with("fans", 3000000000u),
        with("fans", -3000000000ll),
        with("chipKeys", 65.5),
        with("fanMin", 2317),
        with("fanMin", {2317, "2317"}),
        with("fanMax", {nullptr}),
        with("fanMax", nlohmann::json::object()),
        "[]",
        "null",
        "",
        good.substr(0, good.size() - 1),
        std::string("{\"model\":\"\xFF\"}"),
        std::string("\0\x01\x02", 3),
    };
    for (const auto& text : cases)
        EXPECT_FALSE(HardwareProfile::decode(text)) << text;
}

TEST(HardwareProfile, FromJsonNeedsAnObject) {
    EXPECT_FALSE(HardwareProfile::fromJson(nlohmann::json::array({1, 2})));
    EXPECT_FALSE(HardwareProfile::fromJson(nlohmann::json("Mac17,9")));
    EXPECT_EQ(HardwareProfile::fromJson(mac17_9.json()), mac17_9);
}

} // namespace
