#include "FanCore/History/Events.h"

#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"

#include <cmath>

namespace History {

namespace {

// Bounds of user text and of the service's own long notes in an event line.
constexpr size_t ruleCap = 60;
constexpr size_t errorCap = 160;
// A line dated earlier than the one before it by more than this: the clock
// was set back (a correction by a time server moves it by far less).
constexpr double setBack = 1;

constexpr const char* stopped = "service stopped, or the Mac went off or to sleep (log stops)";

std::string degrees(const std::optional<double>& temp) {
    return temp && std::isfinite(*temp) ? text::format(" (chip %.1f °C)", *temp) : std::string();
}

} // namespace

std::string duration(double seconds) {
    const auto s = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min";
    if (s < 86400) return text::format("%lld h %02lld min", s / 3600, s % 3600 / 60);
    return text::format("%lld d %02lld h", s / 86400, s % 86400 / 3600);
}

StatusFields EventReader::fields() {
    StatusFields fields = StatusFields::none();
    fields.temp = fields.target = fields.error = fields.rule = true;
    return fields;
}

void EventReader::push(double time, Event::Kind kind, std::string text) {
    events_.push_back({text::fromEpochSeconds(time), kind, std::move(text)});
}

void EventReader::add(const Status& record) {
    Line now;
    now.time = text::epochSeconds(record.time);
    now.mode = record.mode;
    if (record.rule) now.rule = text::printable(*record.rule, ruleCap);
    now.safety = record.safety;
    now.steering = record.target.has_value();
    now.asleep = record.error == "asleep";
    now.backingOff = record.error && !now.asleep;
    const double t = now.time;

    if (!last_) {
        last_ = now;
        if (t - text::epochSeconds(start_) > silence)
            push(t, Event::Kind::logResumes, "service started, or the Mac woke (log starts)");
        return;
    }
    const Line was = *last_;
    last_ = now;

    const double gap = t - was.time;
    if (gap < -setBack) {
        push(t, Event::Kind::clockBack,
             "clock set back " + duration(-gap) + " (the times before this overlap)");
    } else if (gap > silence && !was.asleep) {
        // Sleep with its notice leaves "asleep" lines before the silence,
        // which the wake below closes; any other silence is told as both.
        push(was.time, Event::Kind::logStops, stopped);
        push(t, Event::Kind::logResumes,
             "service started, or the Mac woke (log resumes after " + duration(gap) + ")");
    }

    if (!was.asleep && now.asleep) {
        push(t, Event::Kind::sleep, "sleep: fans handed back to macOS");
        asleepSince_ = t;
    } else if (was.asleep && !now.asleep) {
        push(t, Event::Kind::wake,
             asleepSince_ ? "wake after " + duration(t - *asleepSince_) + " asleep" : "wake");
        asleepSince_.reset();
    }
    // A rule that comes with a mode is told first: it is the reason.
    if (now.rule != was.rule) {
        push(t, Event::Kind::rule,
             now.rule ? "rule in force: " + *now.rule
                      : "rule ended: " + *was.rule + "; the user's own settings again");
    }
    if (now.mode != was.mode) {
        push(t, Event::Kind::mode,
             "mode " + std::string(modes::rawValue(was.mode)) + " → " +
                 std::string(modes::rawValue(now.mode)));
    }
    if (now.safety != was.safety) {
        push(t, now.safety ? Event::Kind::safetyOn : Event::Kind::safetyOff,
             (now.safety ? "safety latch on: fans at full speed" : "safety latch off") +
                 degrees(record.temp));
    }
    if (now.backingOff && !was.backingOff) {
        push(t, Event::Kind::backoff, "back-off: " + text::printable(*record.error, errorCap));
    } else if (was.backingOff && !now.backingOff) {
        push(t, Event::Kind::backoffOver, "back-off over");
    }
    // A change of the fans that an event of this line already tells is not
    // told again.
    const bool told =
        now.asleep != was.asleep || now.safety != was.safety || (now.backingOff && !was.backingOff);
    if (was.steering && !now.steering && !told) {
        push(t, Event::Kind::handedBack,
             now.mode == Mode::automatic ? "fans handed back to macOS (mode auto)"
                                         : "fans handed back to macOS");
    } else if (!was.steering && now.steering && !told) {
        push(t, Event::Kind::takenOver,
             "fans taken over at " + text::format("%.0f", *record.target) + " %");
    }
}

std::vector<Event> EventReader::finish(Instant end) const {
    std::vector<Event> events = events_;
    if (last_ && !last_->asleep && text::epochSeconds(end) - last_->time > silence)
        events.push_back({text::fromEpochSeconds(last_->time), Event::Kind::logStops, stopped});
    return events;
}

} // namespace History
