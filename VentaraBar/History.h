#pragma once

// The last hour of the fan service as the panel's chart shows it: the chip
// temperature and the fans' share of their range second by second, cut
// wherever the log has a gap or a second that cannot be shown, with the
// seconds of the safety latch and the mode and rule in force. Read from the
// daily log when the panel opens, then extended by the status records the
// app's ticks read. Free of any GUI toolkit.

#include "FanCore/Control/Mode.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Time.h"
#include "FanCore/WhatIf/LogSeries.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class History {
  public:
    /// One second that can be shown.
    struct Point {
        /// Seconds since 1970, as logged.
        double time = 0;
        /// The chip temperature, °C.
        double temp = 0;
        /// The fans' mean speed as a share of their ranges, 0 to 1.
        double fans = 0;
        bool safety = false;
        Mode mode = Mode::automatic;
        std::optional<std::string> rule;
        /// The program that drew the most power that second, printable and
        /// bounded; empty when the record names none.
        std::string program;
        double watts = 0;
        /// Whether a line joins this second to the one before.
        bool joined = false;
    };

    /// Seconds from the first to the last point of a run, both included.
    struct Span {
        double start = 0;
        double end = 0;
        bool operator==(const Span&) const = default;
    };

    /// A run of joined seconds under one mode and rule.
    struct Band {
        Span span;
        Mode mode = Mode::automatic;
        std::optional<std::string> rule;
        bool operator==(const Band&) const = default;
    };

    /// How far back the chart looks, seconds.
    static constexpr double window = 3600;
    /// The daily log's seconds that follow each other by more than this are
    /// not joined: the what-if series cuts its pieces at the same step.
    static constexpr double logStep = WhatIf::LogSeries::gap;
    /// A program's name is cut to this many characters.
    static constexpr size_t programLimit = 40;

    /// The fields of a log record that add() reads.
    static StatusFields fields();

    /// Replaces the points with those of `log` in the hour before `now`.
    void load(const DailyLog& log, Instant now);

    /// Adds a record newer than every one before; an older or repeated one is
    /// ignored. A record with an error (asleep), without a temperature or
    /// without fans that have a range is no point and cuts the line, as does
    /// a step of more than `step` seconds from the record before.
    void add(const Status& record, double step = logStep);

    /// Drops the points older than the hour before `now`.
    void slide(Instant now);

    const std::deque<Point>& points() const { return points_; }
    /// The runs of joined points, as spans.
    std::vector<Span> pieces() const;
    /// The runs of joined points in which the safety latch held.
    std::vector<Span> latched() const;
    /// The runs of joined points under one mode and rule.
    std::vector<Band> bands() const;
    /// Whether any point was taken under a rule.
    bool anyRule() const;

    /// The point closest to `time`, when one lies within `within` seconds of it.
    const Point* nearest(double time, double within) const;

    /// What hovering a point tells: "14:05:09 · 71.4°C · fans 45% · Xcode 4.2 W",
    /// the time local, the program left out when the record names none.
    static std::string describe(const Point& point);
    /// The mode in force at a point, with its rule: "Quiet (on battery)".
    static std::string describeMode(const Point& point);

  private:
    std::deque<Point> points_;
    /// The time of the last record added, shown or not.
    std::optional<double> last_;
    bool cut_ = true;
};
