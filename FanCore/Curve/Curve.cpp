/*
 * Turns curve text into checked points and reads percentages off the lines between them. One
 * splitter cuts the text at commas and each piece at colons; the collected points then pass
 * through the same check as points given directly to the public constructor. parsed does all the
 * reading and returns the curve or the error, which parse rethrows and tryParse drops. rpm stands
 * apart and maps a percentage onto a speed range.
 */
#include "FanCore/Curve/Curve.h"

#include "FanCore/Text/Number.h"

#include <cmath>
#include <utility>

namespace {

bool inPercentRange(double pct) {
    // Comparisons with NaN are false, so a NaN percentage counts as out of range.
    return pct >= 0 && pct <= 100;
}

/// The non-empty parts of `text` between separators, in order.
template <typename Visit> bool forEachPart(std::string_view text, char separator, Visit visit) {
    size_t start = 0;
    // After the final part `start` is size() + 1, which ends the loop; a trailing separator leaves
    // it at size(), giving one empty part that is skipped.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start && !visit(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

Curve::Curve(std::vector<Point> points) : points_(std::move(points)) {
    if (auto error = check(points_)) throw *error;
}

std::optional<CurveError> Curve::check(const std::vector<Point>& points) {
    if (points.size() < 2) return CurveError::tooFewPoints();
    // The first point has no predecessor, so its percentage is tested ahead of the loop. Within
    // the loop the percentage comes before the order: 60:0,50:120 reports the percentage.
    if (!inPercentRange(points[0].pct)) return CurveError::percentOutOfRange();
    for (size_t i = 1; i < points.size(); ++i) {
        if (!inPercentRange(points[i].pct)) return CurveError::percentOutOfRange();
        // Written so that a temperature that is not a number fails too.
        if (!(points[i].temp > points[i - 1].temp)) return CurveError::notRising();
    }
    return std::nullopt;
}

std::variant<Curve, CurveError> Curve::parsed(std::string_view text) {
    std::vector<Point> points;
    std::optional<CurveError> bad;
    forEachPart(text, ',', [&](std::string_view piece) {
        std::string_view parts[2];
        size_t count = 0;
        forEachPart(piece, ':', [&](std::string_view part) {
            // A third part is counted but not stored, so 60:25:30 ends with count 3 and is refused
            // below without writing past the array.
            if (count < 2) parts[count] = part;
            return ++count <= 2;
        });
        std::optional<double> temp, pct;
        if (count == 2) {
            temp = text::number(parts[0]);
            pct = text::number(parts[1]);
        }
        if (!temp || !pct) {
            bad = CurveError::badPoint(piece);
            return false;
        }
        points.push_back({*temp, *pct});
        return true;
    });
    // A malformed piece wins over the rules for the whole list, which would otherwise judge only
    // the points read before it.
    if (bad) return std::move(*bad);
    if (auto error = check(points)) return std::move(*error);
    return Curve(Checked{}, std::move(points));
}

Curve Curve::parse(std::string_view text) {
    auto result = parsed(text);
    if (auto* error = std::get_if<CurveError>(&result)) throw std::move(*error);
    return std::get<Curve>(std::move(result));
}

std::optional<Curve> Curve::tryParse(std::string_view text) {
    auto result = parsed(text);
    if (auto* curve = std::get_if<Curve>(&result)) return std::move(*curve);
    return std::nullopt;
}

const Curve& Curve::defaultCurve() {
    static const Curve curve = parse(defaultText);
    return curve;
}

double Curve::percentAt(double temp) const {
    const Point& first = points_.front();
    const Point& last = points_.back();
    if (temp <= first.temp) return first.pct;
    if (temp >= last.temp) return last.pct;
    for (size_t i = 1; i < points_.size(); ++i) {
        const Point& lo = points_[i - 1];
        const Point& hi = points_[i];
        // The first upper end at or above `temp` closes its segment. With 60:25 and 75:60, 70
        // gives 25 + (10 / 15) * 35, about 48.3.
        if (temp <= hi.temp) {
            // A segment reaching down to -inf is flat at its upper end, the
            // limit of the line; the formula would give inf/inf there.
            if (std::isinf(lo.temp)) return hi.pct;
            return lo.pct + ((temp - lo.temp) / (hi.temp - lo.temp)) * (hi.pct - lo.pct);
        }
    }
    return last.pct;
}

double rpm(double percent, double min, double max) {
    // NaN fails both tests below and so keeps 100, as do percentages of 100 and more.
    double c = 100;
    if (percent >= 0 && percent < 100) {
        c = percent;
    } else if (percent < 0) {
        c = 0;
    }
    return min + (max - min) * c / 100;
}
