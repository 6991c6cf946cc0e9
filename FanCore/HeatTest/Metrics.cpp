/*
 * Reduces the samples of a run to a few figures without keeping any state. isIdle and baseline
 * look at the same number of latest samples, so calling both on one list takes the baseline from
 * the very stretch judged idle. cooled compares later temperatures with that baseline, and metrics
 * measures the heat rate from it. Samples must be in time order, since windows are cut by
 * position.
 */
#include "FanCore/HeatTest/Metrics.h"

#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace HeatTest {

namespace {

// Heat rate: over the first this many seconds of load.
constexpr double heatRateSeconds = 30;
// Early and late work windows, in samples.
constexpr size_t workWindow = 10;
// Slowdown windows and the fewest load samples worth searching.
constexpr size_t slowdownWindow = 3;
// This is workWindow plus slowdownWindow, 10 + 3: the fewest samples that leave one full window
// after the early ones.
constexpr size_t slowdownLeast = 13;

std::vector<double> values(std::span<const TestSample> samples, double TestSample::*field) {
    std::vector<double> out;
    out.reserve(samples.size());
    for (const auto& s : samples)
        out.push_back(s.*field);
    return out;
}

// The last `count` samples, or all when fewer.
std::span<const TestSample> last(const std::vector<TestSample>& samples, size_t count) {
    // Asking a span for more elements than it has is undefined, hence the minimum. The result
    // views the caller's vector and must not outlive it.
    const size_t n = std::min(count, samples.size());
    return std::span<const TestSample>(samples).last(n);
}

} // namespace

double median(std::vector<double> values) {
    // Zero counts as even, so without this exit the code below would read before the first
    // element.
    if (values.empty()) return 0;
    // NaN sorts last and keeps the order strict, so no input misleads sort.
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool isIdle(const std::vector<TestSample>& samples) {
    // This also ensures that the window has elements, so the iterators from minmax_element can be
    // dereferenced.
    if (samples.size() < size_t{idleWindow}) return false;
    const auto window = last(samples, idleWindow);
    const bool quiet =
        std::all_of(window.begin(), window.end(), [](const auto& s) { return s.busy < idleBusy; });
    const auto [coolest, hottest] = std::minmax_element(
        window.begin(), window.end(), [](const auto& a, const auto& b) { return a.temp < b.temp; });
    return quiet && hottest->temp - coolest->temp < idleSpread;
}

double baseline(const std::vector<TestSample>& samples) {
    return median(values(last(samples, idleWindow), &TestSample::temp));
}

bool cooled(double temp, double baseline) {
    return temp <= baseline + coolMargin;
}

RunResult metrics(const RunSpec& spec, Instant start, double baseline, double idleWait,
                  bool idleReached, const std::vector<TestSample>& load,
                  std::optional<double> cooldown, std::optional<bool> plugged) {
    RunResult r{.spec = spec,
                .start = start,
                .baseline = text::rounded(baseline, 1),
                .idleWait = idleWait,
                .idleReached = idleReached,
                .cooldown = cooldown,
                .plugged = plugged};
    const size_t n = load.size();
    // A divisor of 1 for an empty load turns the averages into 0 instead of NaN.
    const double d = n == 0 ? 1 : static_cast<double>(n);

    r.peak = baseline;
    if (n > 0) {
        r.peak = std::max_element(load.begin(), load.end(), [](const auto& a, const auto& b) {
                     return a.temp < b.temp;
                 })->temp;
        // The last sample within the first 30 s, or the last of all.
        auto within = std::find_if(load.rbegin(), load.rend(),
                                   [](const auto& s) { return s.t <= heatRateSeconds; });
        // With samples at 10 s and 31 s the one at 10 s is used; if all come after 30 s, the last
        // one is. Dividing by its own time keeps the rate per second: 45 °C at 10 s from a
        // baseline of 40 gives 0.5.
        const TestSample& at = within != load.rend() ? *within : load.back();
        r.heatRate = text::rounded((at.temp - baseline) / std::max(at.t, 1.0), 3);
    }

    size_t heavy = 0;
    double rpmSum = 0, opsSum = 0;
    for (const auto& s : load) {
        if (s.pressure >= ThermalPressure::heavy) {
            if (!r.timeToHeavy) r.timeToHeavy = s.t;
            ++heavy;
        }
        rpmSum += s.rpm;
        opsSum += s.ops;
        // The first sample, recognised by its address, sets the maximum outright, so the field's
        // initial value plays no part.
        r.maxRPM = &s == &load.front() ? s.rpm : std::max(r.maxRPM, s.rpm);
    }
    r.heavyPct = text::rounded(static_cast<double>(heavy) / d * 100, 1);
    r.meanRPM = text::rounded(rpmSum / d, 0);
    r.opsPerSec = text::rounded(opsSum / d, 1);

    const auto ops = values(load, &TestSample::ops);
    const std::span<const double> all(ops);
    // Below 20 samples the early and late windows overlap: with 13 they are positions 0 to 9 and 3
    // to 12. With none both are empty and their medians 0.
    const size_t window = std::min(workWindow, n);
    const double early = median({all.begin(), all.begin() + window});
    const double late = median({all.end() - window, all.end()});
    if (early > 0) r.slowdownPct = text::rounded((1 - late / early) * 100, 1);

    const double slow = early * slowdownFrac;
    // The late work must be slow too, so a dip that recovers before the end yields no temperature.
    if (n >= slowdownLeast && early > 0 && late < slow) {
        for (size_t i = workWindow; i + slowdownWindow <= n; ++i) {
            // The median of three ignores a single slow sample, and i + 1 is the window's middle.
            // If work drops for good at position 14, the window 13 to 15 is the first slow one and
            // sample 14 gives the temperature.
            if (median({all.begin() + i, all.begin() + i + slowdownWindow}) < slow) {
                r.slowdownTemp = load[i + 1].temp;
                break;
            }
        }
    }
    return r;
}

} // namespace HeatTest
