/*
 * Pins the JSON form of a sample and what the reader accepts. Exact dumps guard the key names,
 * their order and the number types; reading them back must give an equal sample. The failure cases
 * start from a valid sample or object and spoil one thing at a time, so that each rejection has a
 * single cause.
 */
#include "FanCore/HeatTest/TestSample.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(TestSample, JsonFormWithSortedKeysAndAbsentOptionalsLeftOut) {
    const TestSample full{.t = 3,
                          .phase = "load",
                          .temp = 71.5,
                          .cpuTemp = 72,
                          .gpuTemp = 60.25,
                          .busy = 99.5,
                          .gpu = 4,
                          .pressure = 2,
                          .rpm = 4100,
                          .ops = 812.3,
                          .apps = {{"ventara", 18.5, 795}, {"Safari", 0.4, 3.5}}};
    const auto json = testSampleToJson(full);
    ASSERT_TRUE(json);
    // The doubles keep a decimal part even when whole, as in 795.0, while the pressure is an
    // integer and prints as 2.
    EXPECT_EQ(json->dump(),
              R"({"apps":[{"cpu":795.0,"name":"ventara","watts":18.5},{"cpu":3.5,"name":"Safari",)"
              R"("watts":0.4}],"busy":99.5,"cpuTemp":72.0,"gpu":4.0,"gpuTemp":60.25,"ops":812.3,)"
              R"("phase":"load","pressure":2,"rpm":4100.0,"t":3.0,"temp":71.5})");
    EXPECT_EQ(testSampleFromJson(*json), full);

    const TestSample bare{.t = 0, .phase = "idle", .temp = 40, .busy = 3};
    EXPECT_EQ(testSampleToJson(bare)->dump(),
              R"({"apps":[],"busy":3.0,"ops":0.0,"phase":"idle","pressure":0,"rpm":0.0,"t":0.0,)"
              R"("temp":40.0})");
    EXPECT_EQ(testSampleFromJson(*testSampleToJson(bare)), bare);

    // Starts from the bare sample, so the NaN in an optional field is the only reason for the
    // refusal.
    TestSample broken = bare;
    broken.gpu = NAN;
    EXPECT_EQ(testSampleToJson(broken), std::nullopt);
    broken = bare;
    // The infinite number sits inside an app, so the refusal has to travel up from the app's own
    // encoding.
    broken.apps = {{"x", INFINITY, 0}};
    EXPECT_EQ(testSampleToJson(broken), std::nullopt);
}

TEST(TestSample, ReadingNeedsTheRequiredKeys) {
    auto json = *testSampleToJson({.t = 1, .phase = "cool", .temp = 50, .busy = 2});
    // Each pass erases one key from a fresh copy, and the key is printed on failure to show which
    // one was not required.
    for (const char* key : {"t", "phase", "temp", "busy", "pressure", "rpm", "ops", "apps"}) {
        auto without = json;
        without.erase(key);
        EXPECT_EQ(testSampleFromJson(without), std::nullopt) << key;
    }
    auto wrong = json;
    // A fraction is not cut to 1: the pressure must be whole.
    wrong["pressure"] = 1.5;
    EXPECT_EQ(testSampleFromJson(wrong), std::nullopt);
    wrong = json;
    // This makes an array with one object that has no cpu key, enough to reject the sample.
    wrong["apps"] = nlohmann::json::array({{{"name", "x"}, {"watts", 1}}});
    EXPECT_EQ(testSampleFromJson(wrong), std::nullopt);
    // A wrong type or a null costs an optional key only its own value, and the rest still reads.
    auto odd = json;
    odd["gpu"] = "busy";
    odd["cpuTemp"] = nullptr;
    const auto read = testSampleFromJson(odd);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->gpu, std::nullopt);
    EXPECT_EQ(read->cpuTemp, std::nullopt);
}
