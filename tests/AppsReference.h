/*
 * Computes the text that `ventara apps` is expected to print, from status records already in
 * memory. One pass turns the records into samples and counts the seconds of heavy pressure; the
 * highest temperature among them then selects the hot samples, and both lists are ranked and
 * printed as tables.
 */
#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/HeatTest/Report.h"
#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The apps report as the straightforward algorithm computes it: a list of
// every logged second as a heat-test sample, ranked twice. The streaming
// report must give the very same bytes.
inline std::optional<std::string> appsReference(const std::vector<Status>& records, double hours) {
    // Also keeps the maximum below from being taken over an empty list.
    if (records.empty()) return std::nullopt;
    std::vector<TestSample> samples;
    size_t heavy = 0;
    for (const auto& r : records) {
        // A second without a temperature counts as 0 °C: it stays in the first table but drops out
        // of the hot one once the hottest is above 10 °C.
        samples.push_back({.t = 0,
                           .phase = "log",
                           .temp = r.temp.value_or(0),
                           .busy = r.busy,
                           .pressure = r.pressure.value_or(0),
                           .apps = r.apps.value_or(std::vector<AppHeat>{})});
        if (r.pressure && *r.pressure >= ThermalPressure::heavy) ++heavy;
    }
    const double hottest = std::max_element(samples.begin(), samples.end(), [](auto& a, auto& b) {
                               return a.temp < b.temp;
                           })->temp;
    std::vector<TestSample> hot;
    // The limit itself is included: with a hottest of 71.5, a sample at 61.5 is kept.
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(hot),
                 [&](const auto& s) { return s.temp >= hottest - 10; });
    return "Apps by heat, last " + text::whole(hours) + " h (" + std::to_string(records.size()) +
           " s logged; max " + text::format("%.1f", hottest) + " °C; heavy pressure " +
           std::to_string(heavy) + " s)\n\nAll the time:\n" +
           HeatTest::appTable(HeatTest::rankApps(samples, 10)) +
           "\nWhen the chip was within 10 °C of its hottest:\n" +
           HeatTest::appTable(HeatTest::rankApps(hot, 10)) + "\n";
}
