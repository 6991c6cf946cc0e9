/*
 * Builds each chart by appending SVG text. The line and dot charts first collect the range of
 * their finite points, and return a placeholder when there is none. Otherwise a Frame widens that
 * range to round ticks and turns data values into drawing units. SVG paints in document order, so
 * the order of the appends decides what lies on top. Names, titles and colours from the caller go
 * through text::htmlText before they enter the markup.
 */
#include "FanCore/HeatTest/Chart.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Chart {

namespace {

// The drawing's own units; the page scales it to its width.
constexpr double width = 720, height = 280;
// The margins hold the tick labels and titles at the left and below, and the band labels above.
// SVG's y grows downwards, so bottom is the larger number.
constexpr double left = 64, right = 704, top = 28, bottom = 236;

std::string number(double value) {
    return text::format("%.1f", value);
}

// Tick labels with as many decimals as the step needs.
std::string tickLabel(double value, double step) {
    // A step of 0.05 has -log10 of 1.3 and gets two decimals. The 1e-9 keeps a step such as 0.1 at
    // one decimal when its logarithm comes out a hair above 1.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // Ticks are multiples of the step, so a value nearer to 0 than half a step is the zero tick
    // with a rounding error, which could otherwise print with a minus sign.
    const double shown = std::fabs(value) < step / 2 ? 0 : value; // no "-0"
    return text::format("%.*f", decimals, shown);
}

// The data range mapped onto the plot area.
class Frame {
  public:
    // Depends on ticks() giving at least two values: x() and y() divide by the span from first to
    // last, and grid() reads the second.
    Frame(double x0, double x1, double y0, double y1)
        : xTicks_(ticks(x0, x1)), yTicks_(ticks(y0, y1)) {}

    // The first tick lands on left and the last on right: with ticks 0 to 10, 5 becomes 384.
    // Values beyond the ticks land outside the plot, so callers clamp where that matters.
    double x(double value) const {
        return left +
               (value - xTicks_.front()) / (xTicks_.back() - xTicks_.front()) * (right - left);
    }
    // Subtracts from bottom because larger values belong higher up: with ticks 0 to 10, 10 becomes
    // 28 and 0 becomes 236.
    double y(double value) const {
        return bottom -
               (value - yTicks_.front()) / (yTicks_.back() - yTicks_.front()) * (bottom - top);
    }

    std::string grid(const Axes& axes) const {
        std::string svg = "<g class=\"grid\" stroke=\"#e3e3e8\" stroke-width=\"1\">";
        for (double t : yTicks_)
            svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(right) + "\" y1=\"" +
                   number(y(t)) + "\" y2=\"" + number(y(t)) + "\"/>";
        for (double t : xTicks_)
            svg += "<line y1=\"" + number(top) + "\" y2=\"" + number(bottom) + "\" x1=\"" +
                   number(x(t)) + "\" x2=\"" + number(x(t)) + "\"/>";
        svg += "</g><g font-size=\"12\" fill=\"#515154\">";
        // Ticks are evenly spaced, so the first gap gives the number of decimals for the whole
        // axis.
        const double xStep = xTicks_[1] - xTicks_[0], yStep = yTicks_[1] - yTicks_[0];
        for (double t : yTicks_)
            svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y(t) + 4) +
                   "\" text-anchor=\"end\">" + tickLabel(t, yStep) + "</text>";
        for (double t : xTicks_)
            svg += "<text x=\"" + number(x(t)) + "\" y=\"" + number(bottom + 18) +
                   "\" text-anchor=\"middle\">" + tickLabel(t, xStep) + "</text>";
        svg += "<text x=\"" + number((left + right) / 2) + "\" y=\"" + number(height - 6) +
               "\" text-anchor=\"middle\">" + text::htmlText(axes.xTitle) + "</text>";
        // The move comes before the turn, so the text rotates about its own anchor at the left
        // margin and reads upwards.
        svg += "<text transform=\"translate(16 " + number((top + bottom) / 2) +
               ") rotate(-90)\" text-anchor=\"middle\">" + text::htmlText(axes.yTitle) +
               "</text></g>";
        svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" +
               number(right - left) + "\" height=\"" + number(bottom - top) +
               "\" fill=\"none\" stroke=\"#c7c7cc\"/>";
        return svg;
    }

  private:
    std::vector<double> xTicks_, yTicks_;
};

// Starts inside out, so the first value added sets both ends, and low above high means that
// nothing was added.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void add(double value) {
        // One infinity would stretch the range until no finite point could be placed.
        if (!std::isfinite(value)) return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool empty() const { return low > high; }
};

// Leaves the svg element open; the caller appends the closing tag.
std::string open(const Axes& axes) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(width) + " " +
           number(height) + "\" role=\"img\" aria-label=\"" + text::htmlText(axes.description) +
           "\" font-family=\"inherit\">";
}

std::string empty(const Axes& axes) {
    return open(axes) + "<text x=\"" + number(width / 2) + "\" y=\"" + number(height / 2) +
           "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#515154\">no samples</text></svg>";
}

} // namespace

std::string swatch(const std::string& colour) {
    return "<svg viewBox=\"0 0 26 8\" aria-hidden=\"true\"><rect width=\"26\" height=\"8\" "
           "rx=\"2\" fill=\"" +
           text::htmlText(colour) + "\"/></svg>";
}

// Tries for count - 1 gaps and rounds their size to a round step. For 41.3 to 88.25 the raw step
// is 46.95 / 5 = 9.39, which becomes 10, so the ticks run from 40 to 90.
std::vector<double> ticks(double low, double high, int count) {
    if (!std::isfinite(low) || !std::isfinite(high)) return {0, 1};
    if (high < low) std::swap(low, high);
    // A zero span would make the raw step 0, which has no finite logarithm. 60 becomes 57 to 63,
    // and 0 becomes -0.5 to 0.5.
    if (high - low < 1e-9) {
        // One value: a span around it.
        const double pad = std::max(std::fabs(low) * 0.05, 0.5);
        low -= pad;
        high += pad;
    }
    const double raw = (high - low) / std::max(count - 1, 1);
    const double magnitude = std::pow(10, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    // The fraction lies between 1 and 10. For 0.11 to 0.37 the raw step 0.052 is 5.2 times 0.01,
    // so the step is 0.05.
    const double step = (fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10) * magnitude;
    std::vector<double> out;
    // 0.3 / 0.1 comes out just below 3 in binary; without the 1e-9 the first tick would be 0.2
    // instead of 0.3.
    const double first = std::floor(low / step + 1e-9) * step;
    for (int i = 0; i < 100; ++i) {
        // Multiplying afresh for each tick keeps rounding errors from adding up.
        const double t = first + i * step;
        out.push_back(t);
        if (t >= high - 1e-9 * step) break;
    }
    if (out.size() < 2) out.push_back(out.front() + step);
    return out;
}

std::string lines(const Axes& axes, const std::vector<Series>& series,
                  const std::vector<Band>& bands) {
    Range xs, ys;
    for (const auto& s : series) {
        for (const auto& [x, y] : s.points) {
            // A point counts only when both its numbers are finite, so one that is not drawn
            // cannot widen either axis.
            if (std::isfinite(x) && std::isfinite(y)) {
                xs.add(x);
                ys.add(y);
            }
        }
    }
    // Must come before the span is added: the span fills xs alone, and ys would still hold its
    // infinities.
    if (xs.empty()) return empty(axes);
    if (axes.xSpan) {
        for (const double x : {axes.xSpan->first, axes.xSpan->second}) {
            if (std::isfinite(x)) xs.add(x);
        }
    }
    const Frame frame(xs.low, xs.high, ys.low, ys.high);
    std::string svg = open(axes);
    for (const auto& band : bands) {
        // An infinite end maps to an infinite position, which the clamp brings to the edge of the
        // plot.
        const double from = std::clamp(frame.x(band.from), left, right);
        const double to = std::clamp(frame.x(band.to), left, right);
        // Skips bands that lie wholly outside the plot or run backwards. Written as a negation so
        // that a NaN end is skipped too.
        if (!(to > from)) continue;
        if (band.shaded) {
            svg += "<rect x=\"" + number(from) + "\" y=\"" + number(top) + "\" width=\"" +
                   number(to - from) + "\" height=\"" + number(bottom - top) +
                   "\" fill=\"#fbe3c8\" fill-opacity=\"0.6\"/>";
        }
        // A label only where it fits.
        if (to - from >= 8 * static_cast<double>(band.label.size())) {
            // The room asked for is 8 units per byte, so "load" needs a band 32 units wide. A
            // label beyond ASCII needs more than its letters suggest.
            svg += "<text x=\"" + number((from + to) / 2) + "\" y=\"" + number(top - 8) +
                   "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" +
                   (band.shaded ? "#a0601a" : "#6e6e73") + "\">" + text::htmlText(band.label) +
                   "</text>";
        }
    }
    // Comes after the bands, so their tint does not cover the grid, and before the lines, which
    // run over both.
    svg += frame.grid(axes);
    svg += "<g fill=\"none\" stroke-width=\"1.8\" stroke-linejoin=\"round\" "
           "stroke-linecap=\"round\" stroke-opacity=\"0.9\">";
    for (const auto& s : series) {
        std::string points;
        for (const auto& [x, y] : s.points) {
            // The line is not broken here: the points on either side of the one left out are
            // joined directly.
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            if (!points.empty()) points += ' ';
            points += number(frame.x(x)) + "," + number(frame.y(y));
        }
        if (points.empty()) continue;
        svg += "<polyline stroke=\"" + text::htmlText(s.colour) + "\" points=\"" + points +
               "\"><title>" + text::htmlText(s.name) + "</title></polyline>";
    }
    return svg + "</g></svg>";
}

std::string dots(const Axes& axes, const std::vector<Dot>& dots) {
    Range xs, ys;
    for (const auto& d : dots) {
        if (std::isfinite(d.x) && std::isfinite(d.y)) {
            xs.add(d.x);
            ys.add(d.y);
        }
    }
    if (xs.empty()) return empty(axes);
    // Room around the dots, so none sits on the frame.
    const double xPad = std::max((xs.high - xs.low) * 0.08, 0.5);
    // The second term opens a span for dots of equal height: a single dot at 800 gets 16.5 on each
    // side.
    const double yPad = std::max((ys.high - ys.low) * 0.08, std::fabs(ys.high) * 0.02 + 0.5);
    const Frame frame(xs.low - xPad, xs.high + xPad, ys.low - yPad, ys.high + yPad);
    std::string svg = open(axes) + frame.grid(axes);
    // The plain dots first, the emphasised ones and their labels above them.
    for (bool emphasised : {false, true}) {
        for (const auto& d : dots) {
            if (d.emphasised != emphasised || !std::isfinite(d.x) || !std::isfinite(d.y)) continue;
            const double cx = frame.x(d.x), cy = frame.y(d.y);
            // Each radius string also closes its own attribute quote, so the emphasised one can
            // carry the outline attributes along. Plain dots are translucent, so overlapping ones
            // stay visible.
            svg += "<circle cx=\"" + number(cx) + "\" cy=\"" + number(cy) + "\" r=\"" +
                   (emphasised ? "7\" stroke=\"#1d1d1f\" stroke-width=\"1.5\"" : "4\"") +
                   " fill=\"" + text::htmlText(d.colour) + "\" fill-opacity=\"" +
                   (emphasised ? "1" : "0.55") + "\"><title>" + text::htmlText(d.name) +
                   "</title></circle>";
            if (d.label) {
                // Left of the dot near the right edge, so the label stays inside.
                const bool leftSide = cx > right - 140;
                svg += "<text x=\"" + number(leftSide ? cx - 11 : cx + 11) + "\" y=\"" +
                       number(cy + 4) + "\" text-anchor=\"" + (leftSide ? "end" : "start") +
                       "\" font-size=\"12\" fill=\"#1d1d1f\">" + text::htmlText(*d.label) +
                       "</text>";
            }
        }
    }
    return svg + "</svg>";
}

} // namespace Chart
