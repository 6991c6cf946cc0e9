#pragma once

#include "FanCore/Curve/CurveError.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

/// Temperature (°C) to fan percentage through points joined by straight lines,
/// flat before the first point and after the last.
///
/// Every Curve holds at least 2 points, every pct within 0...100 and strictly
/// rising temperatures: both ways of making one check this and throw CurveError.
class Curve {
  public:
    struct Point {
        double temp;
        double pct;
        bool operator==(const Point&) const = default;
    };

    /// The text of the default curve, the `balanced` curve and the settings'
    /// customCurve default.
    static constexpr std::string_view defaultText = "45:0,60:25,75:60,85:100";

    /// Throws CurveError when the points break the invariant.
    explicit Curve(std::vector<Point> points);

    /// Reads a curve text "T:P,T:P,..."; throws CurveError.
    static Curve parse(std::string_view text);

    /// The same as parse, as a value: the curve or the error. Never throws.
    static std::variant<Curve, CurveError> parsed(std::string_view text);

    /// The curve, or absent when the text is not a valid curve. Never throws.
    static std::optional<Curve> tryParse(std::string_view text);

    /// The curve of defaultText, parsed once on first use.
    static const Curve& defaultCurve();

    /// The percentage at `temp`. A temperature that is not a number gets the
    /// last point's percentage.
    double percentAt(double temp) const;

    const std::vector<Point>& points() const { return points_; }

    bool operator==(const Curve&) const = default;

  private:
    struct Checked {};
    Curve(Checked, std::vector<Point> points) : points_(std::move(points)) {}

    /// The first rule the points break, if any.
    static std::optional<CurveError> check(const std::vector<Point>& points);

    std::vector<Point> points_;
};

/// The rpm for `percent` of a fan's range: 0 % is `min` (not a stop), 100 % is
/// `max`. Percentages are limited to 0...100; one that is not a number gives `max`.
double rpm(double percent, double min, double max);
