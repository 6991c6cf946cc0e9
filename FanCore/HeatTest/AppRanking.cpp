/*
 * Averages each app's heat over a run of samples and ranks the apps by watts. sample() must open
 * each sample before program() adds its apps to the running sums; ranked() reads them without
 * changing them.
 */
#include "FanCore/HeatTest/AppRanking.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>

namespace HeatTest {

void AppHeatSums::add(const std::vector<AppHeat>& apps) {
    sample();
    for (const auto& app : apps)
        program(app.name, app.watts, app.cpu);
}

void AppHeatSums::sample() {
    ++samples_;
    position_ = 0;
}

void AppHeatSums::program(std::string_view name, double watts, double cpu) {
    if (position_ == hints_.size()) hints_.push_back(0);
    size_t& hint = hints_[position_++];
    // The hint is the slot last used at this position, so apps that arrive in the same order skip
    // the map lookup. The name check catches a changed order.
    if (hint >= sums_.size() || sums_[hint].name != name) {
        auto found = slots_.find(name);
        if (found == slots_.end()) {
            found = slots_.emplace(std::string(name), sums_.size()).first;
            sums_.push_back({std::string(name)});
        }
        hint = found->second;
    }
    Sum& sum = sums_[hint];
    sum.watts += watts;
    sum.cpu += cpu;
}

std::vector<RankedApp> AppHeatSums::ranked(size_t top) const {
    // Divides by all samples, including those without the app: 6 W in one of three samples
    // averages 2 W.
    const double n = samples_ == 0 ? 1 : static_cast<double>(samples_);
    double total = 0;
    for (const auto& sum : sums_)
        total += sum.watts;
    // Keeps the share below from dividing by zero.
    total = std::max(total, 1e-9);

    std::vector<RankedApp> apps;
    apps.reserve(sums_.size());
    for (const auto& sum : sums_) {
        apps.push_back({sum.name, text::rounded(sum.watts / n, 2), text::rounded(sum.cpu / n, 1),
                        text::rounded(sum.watts / total * 100, 1)});
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const auto& a, const auto& b) { return a.watts > b.watts; });
    if (apps.size() > top) apps.resize(top);
    return apps;
}

std::vector<RankedApp> rankApps(const std::vector<TestSample>& samples, size_t top) {
    AppHeatSums sums;
    for (const auto& s : samples)
        sums.add(s.apps);
    return sums.ranked(top);
}

} // namespace HeatTest
