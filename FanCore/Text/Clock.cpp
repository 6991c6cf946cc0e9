#include "FanCore/Text/Clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

double secondsBetween(Moment from, Moment to) {
    return std::chrono::duration<double>(to - from).count();
}

Moment later(Moment moment, double seconds) {
    return moment +
           std::chrono::duration_cast<Moment::duration>(std::chrono::duration<double>(seconds));
}

namespace {

class SystemClock final : public Clock {
  public:
    Instant wall() override { return text::now(); }
    Moment steady() override { return std::chrono::steady_clock::now(); }
    void sleep(double seconds) override {
        if (!(seconds > 0)) return;
        seconds = std::min(seconds, 86400.0);
        // One relative nanosleep: no wall-clock step lengthens it, and a
        // signal handler installed without SA_RESTART ends it early.
        const double whole = std::floor(seconds);
        timespec span{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
        nanosleep(&span, nullptr);
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(Instant wallStart) : wall_(wallStart) {}

void ManualClock::sleep(double seconds) {
    advance(seconds);
    if (onSleep) onSleep(seconds);
}

void ManualClock::advance(double seconds) {
    steady_ = later(steady_, seconds);
    wall_ += std::chrono::duration<double>(seconds);
}

void ManualClock::stepWall(double seconds) {
    wall_ += std::chrono::duration<double>(seconds);
}

bool pauseFor(Clock& clock, double seconds, const std::function<bool()>& interrupted) {
    // Kept in seconds as a double, so an infinite span never overflows.
    const double end = secondsBetween(Moment{}, clock.steady()) + seconds;
    for (;;) {
        if (interrupted && interrupted()) return false;
        const double left = end - secondsBetween(Moment{}, clock.steady());
        if (!(left > 0)) return true;
        // A signal that lands between the question and the sleep is seen
        // within a second.
        clock.sleep(std::min(left, 1.0));
    }
}
