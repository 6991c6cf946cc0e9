/*
 * Words the live line and estimates how long a test still takes. line() gets the seconds left as a
 * ready number and words it through left(); TimeLeft works out such a number from waits that
 * finished() adds up as runs end.
 */
#include "ventara/HeatTest/Progress.h"

#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cmath>

namespace Progress {

std::string left(double seconds) {
    seconds = std::max(seconds, 0.0);
    // From 59.5 on, "%.0f" would show 60 s, so minutes take over there: 59.4 gives "59 s left",
    // 59.5 gives "~1 min left".
    if (seconds < 59.5) return text::format("%.0f s left", seconds);
    return text::format("~%.0f min left", std::ceil(seconds / 60));
}

std::string line(const Moment& m) {
    std::string phase;
    switch (m.phase) {
    case Phase::idle:
        phase = "idle " + std::to_string(m.second) + " s";
        break;
    case Phase::load:
        phase = "load " + std::to_string(m.second) + "/" + std::to_string(m.loadSeconds) + " s";
        break;
    case Phase::cool:
        phase = "cool-down " + std::to_string(m.second) + " s";
        break;
    }
    return "run " + std::to_string(m.run) + "/" + std::to_string(m.runs) + " · " + phase + " · " +
           (m.temp ? text::format("%.1f °C", *m.temp) : "– °C") + " · " +
           (m.rpm ? text::format("%.0f rpm", *m.rpm) : "– rpm") + " · " + left(m.secondsLeft);
}

TimeLeft::TimeLeft(int runs, int loadSeconds, double idleMax, double coolMax)
    : runs_(runs), loadSeconds_(loadSeconds), idleMax_(idleMax), coolMax_(coolMax) {}

void TimeLeft::finished(double idle, double cool) {
    ++finished_;
    idleSum_ += idle;
    coolSum_ += cool;
}

double TimeLeft::expectedIdle() const {
    // The test on finished_ also keeps the mean from dividing by zero.
    return finished_ ? idleSum_ / finished_ : std::min(30.0, idleMax_);
}

double TimeLeft::expectedCool() const {
    return finished_ ? coolSum_ / finished_ : std::min(30.0, coolMax_);
}

double TimeLeft::at(int run, Phase phase, double second) const {
    const double idle = expectedIdle(), cool = expectedCool();
    const double load = loadSeconds_;
    // A wait that runs over its estimate may end any second, up to its limit.
    double current = 0;
    switch (phase) {
    case Phase::idle:
        // With 30 s expected and a limit of 300, second 10 leaves 20, second 200 leaves 1 rather
        // than -170, and second 299.5 leaves 0.5.
        current = std::min(std::max(idle - second, 1.0), idleMax_ - second) + load + cool;
        break;
    case Phase::load:
        current = load - second + cool;
        break;
    case Phase::cool:
        current = std::min(std::max(cool - second, 1.0), coolMax_ - second);
        break;
    }
    // Cut at 0 so that an overrun does not eat into the estimate for later runs.
    return std::max(current, 0.0) + (runs_ - run) * (idle + load + cool);
}

} // namespace Progress
