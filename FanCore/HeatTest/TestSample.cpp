/*
 * Turns one second of the heat test into JSON and back, and builds such a sample from a status
 * record. Writing and reading are all or nothing: one unusable required value or app entry gives
 * no result instead of a partial one. The two directions share their key names, so a key changed
 * in one must be changed in the other. sampleOf does the rounding, and the JSON functions pass
 * figures on as they are.
 */
#include "FanCore/HeatTest/TestSample.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

// An absent value passes, because it is simply left out of the object.
bool finite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

} // namespace

std::optional<nlohmann::json> testSampleToJson(const TestSample& s) {
    // JSON has no form for NaN or infinity, and the library would write null, which the reader
    // does not accept for a required key. The pressure is an integer and needs no check.
    for (double value : {s.t, s.temp, s.busy, s.rpm, s.ops}) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    if (!finite(s.cpuTemp) || !finite(s.gpuTemp) || !finite(s.gpu)) return std::nullopt;
    auto apps = nlohmann::json::array();
    for (const auto& app : s.apps) {
        auto encoded = appHeatToJson(app);
        if (!encoded) return std::nullopt;
        apps.push_back(std::move(*encoded));
    }
    nlohmann::json object = {
        {"apps", std::move(apps)}, {"busy", s.busy}, {"ops", s.ops}, {"phase", s.phase},
        {"pressure", s.pressure},  {"rpm", s.rpm},   {"t", s.t},     {"temp", s.temp}};
    if (s.cpuTemp) object["cpuTemp"] = *s.cpuTemp;
    if (s.gpuTemp) object["gpuTemp"] = *s.gpuTemp;
    if (s.gpu) object["gpu"] = *s.gpu;
    return object;
}

std::optional<TestSample> testSampleFromJson(const nlohmann::json& value) {
    const auto t = text::numberMember(value, "t");
    const auto phase = text::stringMember(value, "phase");
    const auto temp = text::numberMember(value, "temp");
    const auto busy = text::numberMember(value, "busy");
    const auto pressure = text::wholeMember(value, "pressure");
    const auto rpm = text::numberMember(value, "rpm");
    const auto ops = text::numberMember(value, "ops");
    const auto& appList = text::member(value, "apps");
    // This check must come before the sample is built, which dereferences the required values. A
    // zero is a present value and passes; only absence fails.
    if (!t || !phase || !temp || !busy || !pressure || !rpm || !ops || !appList.is_array()) {
        return std::nullopt;
    }
    // The optional keys are read straight into their fields, so a failed read leaves the field
    // absent and does not reject the sample.
    TestSample sample{.t = *t,
                      .phase = *phase,
                      .temp = *temp,
                      .cpuTemp = text::numberMember(value, "cpuTemp"),
                      .gpuTemp = text::numberMember(value, "gpuTemp"),
                      .busy = *busy,
                      .gpu = text::numberMember(value, "gpu"),
                      .pressure = *pressure,
                      .rpm = *rpm,
                      .ops = *ops,
                      .apps = {}};
    sample.apps.reserve(appList.size());
    for (const auto& entry : appList) {
        auto app = appHeatFromJson(entry);
        // One unreadable app discards the whole sample, including the apps already read.
        if (!app) return std::nullopt;
        sample.apps.push_back(std::move(*app));
    }
    return sample;
}

namespace HeatTest {

TestSample sampleOf(const Status& status, std::string phase, double t, double ops) {
    double rpm = 0;
    // Without this check an empty fan list would give 0 / 0, a NaN that testSampleToJson refuses.
    // Fans at 3000 and 3001 average 3000.5, which becomes 3001.
    if (!status.fans.empty()) {
        double sum = 0;
        for (const auto& fan : status.fans)
            sum += fan.rpm;
        rpm = text::rounded(sum / static_cast<double>(status.fans.size()), 0);
    }
    // A missing main temperature becomes 0 and can no longer be told from a reading of 0, while
    // the CPU, GPU and load readings stay absent.
    return TestSample{.t = t,
                      .phase = std::move(phase),
                      .temp = status.temp.value_or(0),
                      .cpuTemp = status.cpuTemp,
                      .gpuTemp = status.gpuTemp,
                      .busy = status.busy,
                      .gpu = status.gpu,
                      .pressure = status.pressure.value_or(0),
                      .rpm = rpm,
                      .ops = text::rounded(ops, 1),
                      .apps = status.apps.value_or(std::vector<AppHeat>{})};
}

} // namespace HeatTest
