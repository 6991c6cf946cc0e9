// Curve texts from the command line and the settings file.

#include "FanCore/Curve/Curve.h"
#include "fuzz/Check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// NaN fails both comparisons, so a percentage that is not a number counts as out of range.
bool inRange(double pct) {
    return pct >= 0 && pct <= 100;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = Curve::parsed(text);
    const auto maybe = Curve::tryParse(text);

    // The three ways of reading agree.
    bool threw = false;
    // Only a CurveError counts as a refusal here; any other exception type passes this handler by.
    try {
        const Curve curve = Curve::parse(text);
        FUZZ_CHECK(maybe && curve == *maybe);
    } catch (const CurveError& error) {
        threw = true;
        FUZZ_CHECK(std::holds_alternative<CurveError>(parsed));
        FUZZ_CHECK(std::get<CurveError>(parsed) == error);
        FUZZ_CHECK(std::string_view(error.what()) == std::get<CurveError>(parsed).what());
    }
    // Catches disagreement in both directions. A refused text stops at the next line, because
    // everything after it dereferences maybe.
    FUZZ_CHECK(threw == !maybe.has_value());
    if (!maybe) return 0;
    FUZZ_CHECK(std::holds_alternative<Curve>(parsed) && std::get<Curve>(parsed) == *maybe);

    // The invariant.
    const auto& points = maybe->points();
    FUZZ_CHECK(points.size() >= 2);
    for (size_t i = 0; i < points.size(); ++i) {
        FUZZ_CHECK(inRange(points[i].pct));
        // Strictly rising, so two points at the same temperature fail, as does a NaN temperature.
        if (i > 0) FUZZ_CHECK(points[i - 1].temp < points[i].temp);
    }

    // Every temperature gives a percentage; between two points it lies between theirs.
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double temp :
         {-inf, inf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::max(),
          std::numeric_limits<double>::max(), 0.0, -0.0, 55.5}) {
        FUZZ_CHECK(inRange(maybe->percentAt(temp)));
    }
    // Left of the first point the curve stays flat at that point's percentage.
    FUZZ_CHECK(maybe->percentAt(points.front().temp - 1) == points.front().pct ||
               std::isinf(points.front().temp));
    FUZZ_CHECK(maybe->percentAt(points.back().temp + 1) == points.back().pct ||
               std::isinf(points.back().temp));
    for (size_t i = 0; i < points.size(); ++i) {
        FUZZ_CHECK(inRange(maybe->percentAt(points[i].temp)));
        if (i + 1 == points.size()) break;
        const auto& a = points[i];
        const auto& b = points[i + 1];
        // Halving before adding keeps two huge temperatures of the same sign from overflowing to
        // infinity; 40 and 80 give 20 + 40 = 60.
        const double mid = a.temp / 2 + b.temp / 2;
        const double pct = maybe->percentAt(mid);
        // Percentages may fall as temperature rises, hence min and max: between 80 % and 30 % the
        // result must lie in 30 to 80.
        FUZZ_CHECK(pct >= std::min(a.pct, b.pct) && pct <= std::max(a.pct, b.pct));
    }
    return 0;
}
