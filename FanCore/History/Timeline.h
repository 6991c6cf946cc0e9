#pragma once

// A log window as one point per second of it, a missing second (a gap, a
// damaged line, a reading the record lacks) left empty, with what the
// history shows of each quantity: bucket means, the minimum, mean and
// maximum, and the hottest stretch.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"
#include "FanCore/Text/Time.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace History {

/// What the history draws, in the order it draws them.
enum class Quantity { temp, fans, busy, gpu };
inline constexpr Quantity quantities[] = {Quantity::temp, Quantity::fans, Quantity::busy,
                                          Quantity::gpu};

/// The minimum, mean and maximum of a quantity over the seconds that have it.
struct Range {
    double min = 0;
    double mean = 0;
    double max = 0;
    bool operator==(const Range&) const = default;
};

/// A stretch of the window and the mean chip temperature over it.
struct Span {
    Instant from;
    Instant to;
    double meanTemp = 0;
    bool operator==(const Span&) const = default;
};

class Timeline {
  public:
    /// The seconds from `start` up to `end`, all empty.
    Timeline(Instant start, Instant end);

    /// Puts a record in the second of its time; one outside the window is
    /// left out. Of two records in one second (a clock set back) the later
    /// one stays.
    void add(const Status& record);

    /// The optional fields of a record that add() reads.
    static StatusFields fields();

    Instant start() const { return start_; }
    size_t seconds() const { return points_.size(); }
    /// The seconds that have a record.
    size_t logged() const { return logged_; }

    /// Second `i`'s value of `q` (°C, or percent 0 to 100); absent when
    /// the second has none.
    std::optional<double> at(Quantity q, size_t i) const;

    /// The window cut into `count` buckets of (nearly) equal length: the
    /// mean of each over the seconds that have `q`, absent in one that has
    /// none.
    std::vector<std::optional<double>> buckets(Quantity q, size_t count) const;

    /// Absent when no second has `q`.
    std::optional<Range> range(Quantity q) const;

    /// The stretch of `length` seconds (the whole window when shorter) with
    /// the highest mean chip temperature over its seconds that have one, of
    /// those that have at least half of the stretch's seconds (or every
    /// second of the window that has one); the earliest of equal ones.
    /// Absent when no second has a temperature.
    std::optional<Span> hottest(size_t length) const;

  private:
    // Floats halve a week's points; a reading has no more digits than that.
    struct Point {
        float values[4];
    };
    Instant start_;
    std::vector<Point> points_;
    std::vector<bool> present_;
    size_t logged_ = 0;
};

} // namespace History
