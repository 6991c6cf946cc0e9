#pragma once

#include "FanCore/HeatTest/TestSample.h"
#include "FanCore/Telemetry/AppHeat.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace HeatTest {

/// One entry of the program ranking.
struct RankedApp {
    std::string name{};
    /// Mean watts per sample, to 0.01.
    double watts = 0;
    /// Mean CPU percent per sample, to 0.1.
    double cpu = 0;
    /// Percent of all programs' summed watts, to 0.1.
    double share = 0;

    bool operator==(const RankedApp&) const = default;
};

/// The running sums behind the ranking, fed one sample at a time, so a long
/// stream of samples can be ranked without keeping it. A program missing from
/// a sample adds 0 for that second. Sums are added in sample order; programs
/// keep the order in which they first came, which decides the order of the
/// total and of programs with equal rounded watts.
class AppHeatSums {
  public:
    /// Counts one sample with the programs in `apps`.
    void add(const std::vector<AppHeat>& apps);

    /// The same in two steps, for callers that keep programs in a form of
    /// their own: sample() counts one sample, then program() adds each of its
    /// entries.
    void sample();
    void program(std::string_view name, double watts, double cpu);

    size_t samples() const { return samples_; }

    /// At most `top` programs, highest rounded watts first (equal ones in
    /// the order they first came): means over all samples counted (at least
    /// one), shares of the summed watts of all programs.
    std::vector<RankedApp> ranked(size_t top) const;

  private:
    struct Sum {
        std::string name;
        double watts = 0;
        double cpu = 0;
    };
    // Looks names up as string_view without making a string.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    size_t samples_ = 0;
    std::vector<Sum> sums_;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> slots_;
    // The slot of each position of the last samples: seconds in a row mostly
    // list the same programs in the same order, so the name is found there.
    std::vector<size_t> hints_;
    size_t position_ = 0;
};

/// The ranking of the programs named in the samples' app lists by their mean
/// watts over all the samples; at most `top` of them.
std::vector<RankedApp> rankApps(const std::vector<TestSample>& samples, size_t top);

} // namespace HeatTest
