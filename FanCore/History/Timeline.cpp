/*
 * Sorts log records into one slot per second and answers questions about them by walking the
 * slots. add() turns a record's time into an index and stores four floats in the order of
 * Quantity, with NaN for a missing reading. at() turns NaN back into an absent value, and
 * buckets(), range() and hottest() read through it, so gaps never enter a sum. Records should be
 * added in log order, as a later one replaces an earlier one in its second.
 */
#include "FanCore/History/Timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace History {

namespace {

constexpr float none = std::numeric_limits<float>::quiet_NaN();

// Infinite and NaN readings count as missing, so they can't spoil a mean or a maximum.
float value(const std::optional<double>& reading) {
    return reading && std::isfinite(*reading) ? float(*reading) : none;
}

} // namespace

Timeline::Timeline(Instant start, Instant end) : start_(start) {
    const double span = text::epochSeconds(end) - text::epochSeconds(start);
    // A started second gets a slot of its own: 59.2 s makes 60. An end at or before the start
    // makes an empty timeline.
    const size_t count = span > 0 ? size_t(std::ceil(span)) : 0;
    points_.assign(count, Point{{none, none, none, none}});
    present_.assign(count, false);
}

// Goes with add(): an optional field read there has to be switched on here.
StatusFields Timeline::fields() {
    StatusFields fields = StatusFields::none();
    fields.temp = fields.gpu = true;
    return fields;
}

void Timeline::add(const Status& record) {
    const double offset = text::epochSeconds(record.time) - text::epochSeconds(start_);
    // Written as a negation so that a NaN offset is refused too. Both bounds are checked before
    // the cast, which is undefined for values that size_t can't hold.
    if (!(offset >= 0) || offset >= double(points_.size())) return;
    const auto i = size_t(offset);
    const auto fans = fanShare(record.fans);
    // The whole point is replaced, so a reading that only the earlier record of this second had is
    // gone.
    points_[i] = Point{{value(record.temp), value(fans ? std::optional(*fans * 100) : fans),
                        value(record.busy), value(record.gpu)}};
    // Counts seconds, not records, so it must look at the flag before the flag is set.
    if (!present_[i]) ++logged_;
    present_[i] = true;
}

std::optional<double> Timeline::at(Quantity q, size_t i) const {
    // `i` must be below seconds(); it is not checked here.
    const float v = points_[i].values[size_t(q)];
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

std::vector<std::optional<double>> Timeline::buckets(Quantity q, size_t count) const {
    std::vector<std::optional<double>> out(count);
    const size_t n = points_.size();
    for (size_t b = 0; b < count; ++b) {
        // Each bucket ends where the next begins, so every second falls in exactly one. Ten
        // seconds in four buckets split at 2, 5 and 7. With more buckets than seconds some are
        // empty and stay absent.
        const size_t from = b * n / count, to = (b + 1) * n / count;
        double sum = 0;
        size_t have = 0;
        for (size_t i = from; i < to; ++i) {
            if (const auto v = at(q, i)) {
                sum += *v;
                ++have;
            }
        }
        if (have > 0) out[b] = sum / double(have);
    }
    return out;
}

std::optional<Range> Timeline::range(Quantity q) const {
    // The infinities give way to the first reading, and they are never returned because no
    // readings means no range.
    Range r{std::numeric_limits<double>::infinity(), 0, -std::numeric_limits<double>::infinity()};
    double sum = 0;
    size_t have = 0;
    for (size_t i = 0; i < points_.size(); ++i) {
        if (const auto v = at(q, i)) {
            r.min = std::min(r.min, *v);
            r.max = std::max(r.max, *v);
            sum += *v;
            ++have;
        }
    }
    if (have == 0) return std::nullopt;
    r.mean = sum / double(have);
    return r;
}

std::optional<Span> Timeline::hottest(size_t length) const {
    const size_t n = points_.size();
    const size_t width = std::min(length, n);
    if (width == 0) return std::nullopt;

    // Sliding sums over the stretch that ends at each second: once to find
    // how many seconds with a temperature a stretch can hold, once to choose.
    const auto slide = [&](const auto& each) {
        double sum = 0;
        size_t have = 0;
        for (size_t end = 0; end < n; ++end) {
            if (const auto v = at(Quantity::temp, end)) {
                sum += *v;
                ++have;
            }
            // Once the stretch is full, the second that falls out of it is taken off. With a width
            // of 3, end 3 drops second 0 and leaves seconds 1 to 3.
            if (end >= width) {
                if (const auto v = at(Quantity::temp, end - width)) {
                    sum -= *v;
                    --have;
                }
            }
            if (end + 1 >= width) each(end + 1 - width, sum, have);
        }
    };
    size_t most = 0;
    slide([&](size_t, double, size_t have) { most = std::max(most, have); });
    if (most == 0) return std::nullopt;
    // Half the stretch, rounded up, keeps a few hot readings beside a gap from winning: 300 of 600
    // s. If no stretch has that many, the fullest ones compete. It is at least 1, so the mean
    // below never divides by zero.
    const size_t needed = std::min((width + 1) / 2, most);

    std::optional<Span> best;
    const auto offset = [&](size_t i) { return start_ + std::chrono::duration<double>(double(i)); };
    slide([&](size_t from, double sum, size_t have) {
        if (have < needed) return;
        const double mean = sum / double(have);
        // Strictly greater, so the earliest of equal stretches stays. The span's end is the second
        // after its last one.
        if (!best || mean > best->meanTemp) best = Span{offset(from), offset(from + width), mean};
    });
    return best;
}

} // namespace History
