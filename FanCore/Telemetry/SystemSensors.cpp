/*
 * The overloads without arguments only fetch a platform reading and pass it to their one-parameter
 * namesakes, which decide from that argument alone and so also work on recorded values.
 */
#include "FanCore/Telemetry/SystemSensors.h"

#include "FanCore/Platform/Machine.h"

#include <algorithm>

std::optional<double> gpuBusy() {
    return gpuBusy(platform::gpuUtilizations());
}

std::optional<double> gpuBusy(const std::optional<std::vector<double>>& utilizations) {
    if (!utilizations || utilizations->empty()) return std::nullopt;
    // Starting from 0 reports a negative figure as 0; with several GPUs the
    // busiest counts.
    double result = 0;
    // The order of arguments matters: std::max keeps its first one when a comparison with NaN
    // fails, so {NaN, 20} gives 20.
    for (const double value : *utilizations)
        result = std::max(result, value);
    return result;
}

std::optional<bool> pluggedIn() {
    return pluggedIn(platform::providingPowerSource());
}

std::optional<bool> pluggedIn(const std::optional<std::string>& sourceType) {
    if (!sourceType) return std::nullopt;
    return *sourceType == "AC Power";
}
