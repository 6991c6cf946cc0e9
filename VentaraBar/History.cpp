/*
 * Keeps a sliding hour of chart points in time order. load fills it from the daily log and add
 * extends it record by record, deciding for each point whether a line joins it to the one before;
 * slide drops what has grown too old. Spans, bands and the latch are not stored but worked out on
 * request from those joined flags by runs, and nearest relies on the order that add keeps.
 */
#include "VentaraBar/History.h"

#include "FanCore/Shared/MenuText.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <algorithm>
#include <cmath>

// Has to cover the optional fields that add reads: a record without its temperature would cut the
// line, and one without its rule would fall into the wrong band.
StatusFields History::fields() {
    StatusFields fields = StatusFields::none();
    fields.temp = fields.error = fields.rule = fields.apps = true;
    return fields;
}

void History::load(const DailyLog& log, Instant now) {
    points_.clear();
    // Forgetting the last time matters as much as clearing the points: add would otherwise refuse
    // the hour being read again as older than what it has seen.
    last_.reset();
    cut_ = true;
    const Instant start = now - std::chrono::duration<double>(window);
    // Only the end of the day file holds the last hour: read from there.
    log.streamRecent(start, now, fields(), [this](const Status& record) { add(record); });
    slide(now);
}

void History::add(const Status& record, double step) {
    const double time = text::epochSeconds(record.time);
    // A refused record changes nothing, neither the last time nor the cut, so a repeat cannot
    // break the line.
    if (!std::isfinite(time) || (last_ && time <= *last_)) return;
    const bool after = last_ && time - *last_ <= step;
    // Set for records that cannot be shown as well, so the next step is measured from the record
    // before, not from the last point.
    last_ = time;
    const auto fans = fanShare(record.fans);
    if (record.error || !record.temp || !std::isfinite(*record.temp) || !fans) {
        // Stays set until the next point. With seconds 10, 11 and 12 where 11 has an error, 12 is
        // within the step of 11 but still starts a new line.
        cut_ = true;
        return;
    }
    Point point;
    point.time = time;
    point.temp = *record.temp;
    point.fans = *fans;
    point.safety = record.safety;
    point.mode = record.mode;
    point.rule = record.rule;
    if (point.rule) point.rule = text::printable(*point.rule, programLimit);
    if (record.apps && !record.apps->empty()) {
        // On equal watts the program listed first wins.
        const auto busiest =
            std::max_element(record.apps->begin(), record.apps->end(),
                             [](const AppHeat& a, const AppHeat& b) { return a.watts < b.watts; });
        point.program = text::printable(busiest->name, programLimit);
        point.watts = busiest->watts;
    }
    point.joined = after && !cut_ && !points_.empty();
    cut_ = false;
    points_.push_back(std::move(point));
}

void History::slide(Instant now) {
    const double from = text::epochSeconds(now) - window;
    while (!points_.empty() && points_.front().time < from)
        points_.pop_front();
    // The new first point has lost its neighbour, so it can no longer be joined to one.
    if (!points_.empty()) points_.front().joined = false;
}

namespace {

// Runs of joined points for which `same` holds between neighbours and `keep`
// holds for each.
template <typename Same, typename Keep, typename Each>
void runs(const std::deque<History::Point>& points, Same same, Keep keep, Each each) {
    size_t i = 0;
    while (i < points.size()) {
        if (!keep(points[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Each point is compared with its direct neighbour, not with the first of the run. The
        // point that ends a run is looked at again as the possible start of the next.
        while (j < points.size() && points[j].joined && keep(points[j]) &&
               same(points[j - 1], points[j]))
            ++j;
        each(points[i], points[j - 1]);
        i = j;
    }
}

const auto always = [](const History::Point&) { return true; };
const auto anyTwo = [](const History::Point&, const History::Point&) { return true; };

} // namespace

// A point joined to nothing gives a span whose start and end are equal.
std::vector<History::Span> History::pieces() const {
    std::vector<Span> out;
    runs(points_, anyTwo, always, [&](const Point& first, const Point& last) {
        out.push_back({first.time, last.time});
    });
    return out;
}

std::vector<History::Span> History::latched() const {
    std::vector<Span> out;
    runs(
        points_, anyTwo, [](const Point& p) { return p.safety; },
        [&](const Point& first, const Point& last) {
            out.push_back({first.time, last.time});
        });
    return out;
}

// A change of mode or rule ends a band even where the line goes on: if the mode changes at second
// 12, one band ends at 11 and the next starts at 12.
std::vector<History::Band> History::bands() const {
    std::vector<Band> out;
    runs(
        points_,
        [](const Point& a, const Point& b) { return a.mode == b.mode && a.rule == b.rule; }, always,
        [&](const Point& first, const Point& last) {
            out.push_back({{first.time, last.time}, first.mode, first.rule});
        });
    return out;
}

bool History::anyRule() const {
    return std::any_of(points_.begin(), points_.end(),
                       [](const Point& p) { return p.rule.has_value(); });
}

// Looks at the first point not before `time` and the one ahead of it. On a tie the earlier wins:
// for points at 10 and 12, time 11 gives 10. A distance of exactly `within` still counts. The
// pointer leads into points_, so it must not be kept across load or slide.
const History::Point* History::nearest(double time, double within) const {
    const auto after = std::lower_bound(points_.begin(), points_.end(), time,
                                        [](const Point& p, double t) { return p.time < t; });
    const Point* best = nullptr;
    if (after != points_.end()) best = &*after;
    if (after != points_.begin()) {
        const Point& before = *std::prev(after);
        if (!best || time - before.time <= best->time - time) best = &before;
    }
    if (!best || std::abs(best->time - time) > within) return nullptr;
    return best;
}

// The share is stored as 0 to 1 and shown in percent, so 0.45 reads "fans 45%".
std::string History::describe(const Point& point) {
    std::string out =
        text::localTime(text::fromEpochSeconds(point.time)) +
        text::format(" \u00B7 %.1f\u00B0C \u00B7 fans %.0f%%", point.temp, point.fans * 100);
    if (!point.program.empty())
        out += " \u00B7 " + point.program + text::format(" %.1f W", point.watts);
    return out;
}

// Rule and latch are added independently, so a point can show both, either or just the mode's
// name.
std::string History::describeMode(const Point& point) {
    std::string out = MenuText::name(point.mode);
    if (point.rule) out += " (" + *point.rule + ")";
    if (point.safety) out += " \u00B7 safety latch";
    return out;
}
