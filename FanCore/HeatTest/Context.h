#pragma once

#include "FanCore/Text/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace HeatTest {

/// About a whole heat test. Made memberwise:
/// Context{started, "Mac17,9", 22.5, seed, 60}.
struct Context {
    /// When the test started (the first run's start when rebuilt).
    Instant started{};
    /// The Mac's model identifier.
    std::string model{};
    /// Room temperature in °C as the user gave it.
    std::optional<double> room{};
    /// Seed of the plan's shuffle.
    uint64_t seed = 0;
    /// Length of each load phase in seconds.
    int seconds = 0;

    bool operator==(const Context&) const = default;
};

/// context.json: one line, no line feed, keys sorted, every value a string:
/// {"model":…,"room":"22.5" (text::shortest; "" when absent),"seconds":"60",
/// "seed":"…","started":"2025-03-07T13:05:09Z"}.
std::string contextJson(const Context& context);

/// The members of context.json as written by contextJson; empty unless
/// `data` is one JSON object whose values are all strings. Turning the texts
/// into a Context (numbers, fallbacks) is the reader's business.
std::map<std::string, std::string> readContextJson(std::string_view data);

} // namespace HeatTest
