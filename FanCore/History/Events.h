#pragma once

// What happened over a log window, read from consecutive log lines alone, so
// that it works on every log already written: mode and rule changes, the
// safety latch, back-off, the fans handed back and taken over, sleep and
// wake, and the seconds the log is silent (the service stopped, or the Mac
// off or asleep without notice: the log cannot tell these apart).

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"
#include "FanCore/Text/Time.h"

#include <optional>
#include <string>
#include <vector>

namespace History {

struct Event {
    enum class Kind {
        mode,
        rule,
        safetyOn,
        safetyOff,
        backoff,
        backoffOver,
        handedBack,
        takenOver,
        sleep,
        wake,
        logStops,
        logResumes,
        clockBack,
    };
    Instant time;
    Kind kind = Kind::mode;
    /// One line of plain text; user text in it is bounded and printable.
    std::string text;

    bool operator==(const Event&) const = default;
};

/// Reads events from records given in log order.
class EventReader {
  public:
    /// Lines further apart than this leave a silence in the log: longer than
    /// any pass of the service, which writes one line a second.
    static constexpr double silence = 10;

    /// `start` is the window's start: a log that begins later than a silence
    /// after it begins with a start event.
    explicit EventReader(Instant start) : start_(start) {}

    /// The next record in log order.
    void add(const Status& record);

    /// The events in log order, with a stop at the last line when the log is
    /// silent from there to `end`, the window's end.
    std::vector<Event> finish(Instant end) const;

    /// The optional fields of a record that add() reads.
    static StatusFields fields();

  private:
    struct Line {
        double time = 0;
        Mode mode = Mode::automatic;
        std::optional<std::string> rule;
        bool safety = false;
        bool steering = false;
        bool asleep = false;
        bool backingOff = false;
    };
    void push(double time, Event::Kind kind, std::string text);

    Instant start_;
    std::optional<Line> last_;
    /// When the Mac went to sleep, while it sleeps.
    std::optional<double> asleepSince_;
    std::vector<Event> events_;
};

/// "45 s", "12 min", "2 h 05 min", "3 d 04 h": a span of `seconds` (at least
/// 0) as a person reads it, rounded down to its last unit.
std::string duration(double seconds);

} // namespace History
