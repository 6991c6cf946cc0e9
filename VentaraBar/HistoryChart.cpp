/*
 * Keeps an hour of records in `history_` and paints it against `end_`, the time at the plot's
 * right edge. `load` and `extend` replace or lengthen the records, move `end_` and ask for a
 * repaint; the mouse handlers store a picked time, which `picked` turns into a point when the
 * chart is painted or read. `xIn` and `timeAt` are inverses, so what is drawn at an x is what the
 * pointer picks there. `paintEvent` thins the points with `runsOf` and stacks its parts by the
 * same heights that `sizeHint` adds up.
 */
#include "VentaraBar/HistoryChart.h"

#include "FanCore/Text/Number.h"
#include "VentaraBar/ShownText.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace {

// Heights are fixed in pixels and do not grow with the widget; just the width of the plot follows
// it. `paintEvent` and `sizeHint` both build on these, so a band added to one must be added to the
// other.
constexpr int plotHeight = 72;
constexpr int preferredWidth = 272;
constexpr int leastWidth = 160;
constexpr int modeBand = 4;
constexpr int ruleBand = 3;
constexpr int bandGap = 2;
/// A shown text never runs past this many characters before it is elided.
constexpr qsizetype readoutLimit = 120;

// Gray is the answer for a value outside the enumerators, which a cast from a number could give.
QColor modeColour(Mode mode) {
    switch (mode) {
    case Mode::automatic:
        return QColor(0x8E, 0x8E, 0x93);
    case Mode::quiet:
        return QColor(0x34, 0xC7, 0x59);
    case Mode::balanced:
        return QColor(0x0A, 0x84, 0xFF);
    case Mode::performance:
        return QColor(0xAF, 0x52, 0xDE);
    case Mode::max:
        return QColor(0xFF, 0x6B, 0x22);
    case Mode::custom:
        return QColor(0x30, 0xB0, 0xC7);
    }
    return QColor(Qt::gray);
}

/// The temperature scale: whole tens around the points, 20 °C at least.
std::pair<double, double> tempScale(const std::deque<History::Point>& points) {
    // `front()` below needs a point; this range still gives an empty chart two labels.
    if (points.empty()) return {40, 100};
    double low = points.front().temp, high = low;
    for (const auto& p : points) {
        low = std::min(low, p.temp);
        high = std::max(high, p.temp);
    }
    // A margin of 2 before rounding outwards keeps the line off the edges: points from 60 to 68
    // give 58 and 70, so a scale of 50 to 70.
    low = std::floor((low - 2) / 10) * 10;
    high = std::ceil((high + 2) / 10) * 10;
    // Points all at 65 round to 60 and 70; the top then moves to 80. The range is therefore never
    // zero, and `yOfTemp` can divide by it.
    if (high - low < 20) high = low + 20;
    return {low, high};
}

/// The runs of joined points as lines. A pixel holds many seconds: each
/// column of a run keeps only its lowest and highest point, in the order they
/// came, so that no peak is lost and an hour costs a few hundred points, not
/// thousands.
template <typename Place>
std::vector<QPolygonF> runsOf(const std::deque<History::Point>& points, Place place) {
    struct Column {
        double x;
        // The points with the least and the greatest y, and when they came.
        QPointF top, bottom;
        // Indices into `points`. They tell which extreme came first, and whether both are one and
        // the same point.
        size_t topAt, bottomAt;
    };
    std::vector<QPolygonF> runs;
    std::optional<Column> column;
    // Closes the open column into the last run. Heights of 10, 5 and 20 in one column add 5, then
    // 20; a column of one point, or of equal heights, adds a single point.
    const auto flush = [&] {
        if (!column) return;
        QPolygonF& run = runs.back();
        const bool topFirst = column->topAt <= column->bottomAt;
        run.append(topFirst ? column->top : column->bottom);
        if (column->topAt != column->bottomAt) run.append(topFirst ? column->bottom : column->top);
        column.reset();
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF at = place(points[i]);
        const double x = std::floor(at.x());
        // The first point opens a run even when it is marked as joined, since `flush` needs a run
        // to write to. Flushing comes before the new run is added, or the old run's last column
        // would land in the new one.
        if (!points[i].joined || runs.empty()) {
            flush();
            runs.emplace_back();
        }
        if (!column || column->x != x) {
            flush();
            column = Column{x, at, at, i, i};
            continue;
        }
        // Strict comparisons: among equal heights the earliest point stays.
        if (at.y() < column->top.y()) {
            column->top = at;
            column->topAt = i;
        }
        if (at.y() > column->bottom.y()) {
            column->bottom = at;
            column->bottomAt = i;
        }
    }
    // The last column has no successor to close it. Without points nothing is open, and
    // `runs.back()` is not reached.
    flush();
    return runs;
}

} // namespace

// Without mouse tracking, move events would come only while a button is held, and hovering would
// pick nothing. The colours set here serve until `setColours` is called.
HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setObjectName("history");
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QPalette& palette = this->palette();
    colours_ = {QColor(0xE0, 0x7B, 0x00), palette.color(QPalette::Highlight),
                QColor(0xE0, 0x2A, 0x1F), palette.color(QPalette::WindowText),
                palette.color(QPalette::PlaceholderText)};
}

// Replaces the records and drops the pick with its pin, so the readout goes back to the legend.
void HistoryChart::load(const DailyLog& log, Instant now) {
    history_.load(log, now);
    end_ = text::epochSeconds(now);
    pickedTime_.reset();
    pinned_ = false;
    update();
}

// Keeps the pick: it is stored as a time, so its mark moves left with the hour and disappears once
// no point is near it.
void HistoryChart::extend(const Status& record, double step, Instant now) {
    history_.add(record, step);
    history_.slide(now);
    end_ = text::epochSeconds(now);
    update();
}

void HistoryChart::setColours(const Colours& colours) {
    colours_ = colours;
    update();
}

QFont HistoryChart::captionFont() const {
    // The Mac's caption is 10 points beside a 13-point body, as in the panel.
    QFont font = this->font();
    // A font sized in points reports a pixel size of -1, so the unit in use is the one scaled. 13
    // pixels become 10, and the result stays at 8 or more.
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(8, int(std::lround(font.pixelSize() * 10.0 / 13))));
    } else {
        font.setPointSizeF(std::max(6.0, font.pointSizeF() * 10.0 / 13));
    }
    return font;
}

// The side margins hold the widest scale labels, and the top margin half a line, because the top
// label is centred on the plot's edge. The width stays at least 1, so `timeAt` does not divide by
// zero in a very narrow widget.
QRectF HistoryChart::plotArea() const {
    const QFontMetrics metrics(captionFont());
    const double left = metrics.horizontalAdvance("100\u00B0") + 4;
    const double right = metrics.horizontalAdvance("100%") + 4;
    const double top = metrics.height() / 2.0;
    return QRectF(left, top, std::max(1.0, width() - left - right), plotHeight);
}

double HistoryChart::xOf(double time) const {
    return xIn(plotArea(), time);
}

// Linear: `end_` falls on the right edge and `end_ - History::window` on the left. Times outside
// the hour give an x outside the plot, which the caller has to clamp.
double HistoryChart::xIn(const QRectF& plot, double time) const {
    return plot.left() + (time - (end_ - History::window)) / History::window * plot.width();
}

std::optional<double> HistoryChart::timeAt(double x) const {
    const QRectF plot = plotArea();
    if (x < plot.left() || x > plot.right()) return std::nullopt;
    return end_ - History::window + (x - plot.left()) / plot.width() * History::window;
}

// Adds up, from the top down, what `paintEvent` draws. The top margin is rounded up so that the
// last line of text is not cut.
QSize HistoryChart::sizeHint() const {
    const QFontMetrics metrics(captionFont());
    // The plot, the bands, the hours under them and the two lines of the readout.
    const int height = int(std::ceil(plotArea().top())) + plotHeight + bandGap + modeBand +
                       bandGap + ruleBand + metrics.height() + 4 + 2 * metrics.height();
    return {preferredWidth, height};
}

QSize HistoryChart::minimumSizeHint() const {
    return {leastWidth, sizeHint().height()};
}

// Looks the point up again at each call instead of keeping a pointer, which adding or sliding
// could leave dangling. Null when nothing is picked or no point lies within reach.
const History::Point* HistoryChart::picked() const {
    if (!pickedTime_) return nullptr;
    return history_.nearest(*pickedTime_, pickWithin);
}

QString HistoryChart::readout() const {
    if (const History::Point* point = picked())
        return shownText(History::describe(*point), readoutLimit);
    if (history_.points().empty()) return "No record in the last hour";
    return "Last hour: chip \u00B0C, fans % of their range";
}

QString HistoryChart::readoutMode() const {
    if (const History::Point* point = picked())
        return shownText(History::describeMode(*point), readoutLimit);
    return "Shaded: safety latch \u00B7 band: the mode in force";
}

// Hovering outside the plot keeps the last pick, while a click there clears it and lets go of the
// pin. A time inside the plot is stored even where no point is near; `picked` then gives null.
void HistoryChart::pick(double x, bool pin) {
    const auto time = timeAt(x);
    if (!time && !pin) return;
    pickedTime_ = time;
    pinned_ = pin && time.has_value();
    update();
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event) {
    if (!pinned_) pick(event->position().x(), false);
    QWidget::mouseMoveEvent(event);
}

void HistoryChart::mousePressEvent(QMouseEvent* event) {
    pick(event->position().x(), true);
    event->accept();
}

// A pinned pick outlives the pointer's leaving; a hovered one goes with it.
void HistoryChart::leaveEvent(QEvent* event) {
    if (!pinned_) {
        pickedTime_.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

void HistoryChart::changeEvent(QEvent* event) {
    // The margins and the text lines are measured in the font, so the layout has to ask for the
    // size again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

// Paints from back to front: grid, latch shading, lines, bands, the picked second, then the texts.
void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont caption = captionFont();
    const QFontMetrics metrics(caption);
    painter.setFont(caption);
    const QRectF plot = plotArea();
    const auto& points = history_.points();
    const auto [low, high] = tempScale(points);
    const auto yOfTemp = [&](double temp) {
        return plot.bottom() - (temp - low) / (high - low) * plot.height();
    };
    const auto yOfFans = [&](double share) { return plot.bottom() - share * plot.height(); };
    // The plot's place is worked out once: it asks the fonts.
    const auto xOf = [&](double time) { return xIn(plot, time); };
    // A span can begin before the hour shown; clamping keeps its rectangle inside the plot.
    const auto clampX = [&](double x) { return std::clamp(x, plot.left(), plot.right()); };

    // Faint lines at the top, middle and bottom of both scales.
    QColor grid = colours_.text;
    grid.setAlphaF(0.12f);
    painter.setPen(QPen(grid, 1));
    for (double share : {0.0, 0.5, 1.0}) {
        // Half a pixel more puts a line one pixel wide on the middle of a pixel row.
        const double y = std::round(plot.top() + share * plot.height()) + 0.5;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    QColor latch = colours_.latch;
    latch.setAlphaF(0.22f);
    for (const History::Span& span : history_.latched()) {
        const double from = clampX(xOf(span.start));
        // Two pixels at least: a latch of one second still shows.
        const double to = std::max(clampX(xOf(span.end)), from + 2);
        painter.fillRect(QRectF(from, plot.top(), to - from, plot.height()), latch);
    }

    // Smoothing is for the sloping lines; it is turned off again below so that the bands keep
    // sharp edges.
    painter.setRenderHint(QPainter::Antialiasing);
    const auto drawLine = [&](const QColor& colour, auto yOf) {
        // One pixel wide: the painter's fast path, where a wider pen costs
        // several times as much over a noisy hour.
        painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        for (QPolygonF& run : runsOf(
                 points, [&](const History::Point& p) { return QPointF(xOf(p.time), yOf(p)); })) {
            // A second alone still shows, as a dot.
            if (run.size() == 1) run.append(run.front() + QPointF(0.01, 0));
            painter.drawPolyline(run);
        }
    };
    // The fans come first, so the temperature lies on top where the two cross.
    drawLine(colours_.fans, [&](const History::Point& p) { return yOfFans(p.fans); });
    drawLine(colours_.temp, [&](const History::Point& p) { return yOfTemp(p.temp); });
    painter.setRenderHint(QPainter::Antialiasing, false);

    const double bandTop = plot.bottom() + bandGap;
    for (const History::Band& band : history_.bands()) {
        const double from = clampX(xOf(band.span.start));
        // At least one pixel, so that a mode in force for a single second still shows.
        const double to = std::max(clampX(xOf(band.span.end)), from + 1);
        painter.fillRect(QRectF(from, bandTop, to - from, modeBand), modeColour(band.mode));
        if (band.rule)
            painter.fillRect(QRectF(from, bandTop + modeBand + bandGap, to - from, ruleBand),
                             colours_.secondary);
    }

    if (const History::Point* point = picked()) {
        const double x = std::round(xOf(point->time)) + 0.5;
        painter.setPen(QPen(colours_.secondary, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    // The scales: °C on the left in the temperature's colour, the share of
    // the fans' range on the right in theirs.
    const int ascent = metrics.ascent();
    // `y` is the text's baseline. `x` is its right edge with `AlignRight`, otherwise its left
    // edge.
    const auto label = [&](const QColor& colour, double x, double y, const QString& text,
                           Qt::Alignment align) {
        painter.setPen(colour);
        const double w = metrics.horizontalAdvance(text);
        const double left = align & Qt::AlignRight ? x - w : x;
        painter.drawText(QPointF(left, y), text);
    };
    // Lowering the baseline by about half the ascent centres the digits on the plot's edge.
    const double topBase = plot.top() + ascent / 2.0 - 1;
    const double bottomBase = plot.bottom() + ascent / 2.0 - 1;
    label(colours_.temp, plot.left() - 4, topBase, text::format("%.0f\u00B0", high).c_str(),
          Qt::AlignRight);
    label(colours_.temp, plot.left() - 4, bottomBase, text::format("%.0f\u00B0", low).c_str(),
          Qt::AlignRight);
    label(colours_.fans, plot.right() + 4, topBase, "100%", Qt::AlignLeft);
    label(colours_.fans, plot.right() + 4, bottomBase, "0%", Qt::AlignLeft);

    // The hour's ends, in local time.
    const double hoursBase = bandTop + modeBand + bandGap + ruleBand + ascent;
    // The first five characters drop the seconds: 23:13:20 becomes 23:13.
    const auto hhmm = [](double time) {
        return QString::fromStdString(text::localTime(text::fromEpochSeconds(time)).substr(0, 5));
    };
    label(colours_.secondary, plot.left(), hoursBase, hhmm(end_ - History::window), Qt::AlignLeft);
    label(colours_.secondary, plot.right(), hoursBase, hhmm(end_), Qt::AlignRight);

    const double readoutTop = hoursBase - ascent + metrics.height() + 4;
    const int room = width();
    // The picked second's text is in the full text colour, the legend in the fainter one.
    painter.setPen(picked() ? colours_.text : colours_.secondary);
    painter.drawText(QPointF(0, readoutTop + ascent),
                     metrics.elidedText(readout(), Qt::ElideRight, room));
    painter.setPen(colours_.secondary);
    painter.drawText(QPointF(0, readoutTop + metrics.height() + ascent),
                     metrics.elidedText(readoutMode(), Qt::ElideRight, room));
}
