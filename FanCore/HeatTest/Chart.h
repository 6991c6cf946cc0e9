#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Charts as inline SVG for the HTML report: self-contained (no script, no
// font or file from elsewhere), scaled to the width of the page, printable.
// Every text is escaped on its way in.
namespace Chart {

/// One line of a line chart, or one point of a scatter chart, in a colour
/// ("#0072b2"); `name` shows when the pointer rests on it.
struct Series {
    std::string name;
    std::string colour;
    std::vector<std::pair<double, double>> points;
};

/// A span of the x axis with its label above the plot; a shaded one is
/// tinted. Ends beyond the data (infinite ones too) stop at the plot's edge.
struct Band {
    double from = 0;
    double to = 0;
    std::string label;
    bool shaded = false;
};

/// A point of a scatter chart; a `label` is written beside it, and an
/// `emphasised` one is drawn larger, with an outline.
struct Dot {
    double x = 0;
    double y = 0;
    std::string colour;
    std::string name;
    std::optional<std::string> label{};
    bool emphasised = false;
};

struct Axes {
    /// Read by screen readers in place of the picture.
    std::string description;
    std::string xTitle;
    std::string yTitle;
    /// A span of x that a line chart covers whatever its data (a window
    /// whose ends have no points); absent: the data's own.
    std::optional<std::pair<double, double>> xSpan{};
};

/// Lines over bands, on axes that fit the data with round ticks.
/// Points that are not finite are left out.
std::string lines(const Axes& axes, const std::vector<Series>& series,
                  const std::vector<Band>& bands = {});

/// Dots on axes that fit them with round ticks.
std::string dots(const Axes& axes, const std::vector<Dot>& dots);

/// A small colour patch for a legend beside the charts.
std::string swatch(const std::string& colour);

/// Round tick values covering [low, high]: steps of 1, 2 or 5 times a power
/// of ten, about `count` of them, the first at or below `low` and the last
/// at or above `high`.
std::vector<double> ticks(double low, double high, int count = 6);

} // namespace Chart
