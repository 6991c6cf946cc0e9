#pragma once

#include "VentaraBar/History.h"

#include <QColor>
#include <QWidget>
#include <optional>

/// The panel's chart of the last hour: the chip temperature and the fans'
/// speed as lines on scales of their own (°C on the left, the share of the
/// fans' range on the right), the safety latch's seconds shaded, gaps left
/// open, and the mode in force as a thin band below (with the rule's, where
/// a rule was in force). Hovering or clicking a second tells its time,
/// temperature, fan speed and busiest program under the plot.
class HistoryChart : public QWidget {
    Q_OBJECT

  public:
    /// The colours it draws with, from the panel's palette.
    struct Colours {
        QColor temp;
        QColor fans;
        QColor latch;
        QColor text;
        QColor secondary;
    };

    /// Seconds either side of the pointer within which a point is picked.
    static constexpr double pickWithin = 30;

    explicit HistoryChart(QWidget* parent = nullptr);

    /// Reads the hour before `now` from `log` again.
    void load(const DailyLog& log, Instant now);
    /// Adds a tick's record, `step` seconds at most after the one before it
    /// for a line to join them, and slides the hour on to `now`.
    void extend(const Status& record, double step, Instant now);

    void setColours(const Colours& colours);

    const History& history() const { return history_; }
    /// The point the pointer or a click picked, if any.
    const History::Point* picked() const;
    /// The two lines under the plot: the picked second, or the legend.
    QString readout() const;
    QString readoutMode() const;

    /// Where the plot is drawn, and the x of a time in it.
    QRectF plotArea() const;
    double xOf(double time) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QFont captionFont() const;
    double xIn(const QRectF& plot, double time) const;
    /// The time under `x`, or absent outside the plot.
    std::optional<double> timeAt(double x) const;
    void pick(double x, bool pin);

    History history_;
    /// The hour shown ends here, seconds since 1970.
    double end_ = 0;
    Colours colours_;
    /// The time picked by the pointer, and whether a click holds it there.
    std::optional<double> pickedTime_;
    bool pinned_ = false;
};
