/*
 * Each step settles the latch first; then curve, load and floor give a target, and the ramp moves
 * the stored percentage toward it. Early returns leave that percentage empty or at 100, which
 * decides where the next ramp starts.
 */
#include "FanCore/Control/Controller.h"

#include "FanCore/Control/Profile.h"

#include <algorithm>

double Controller::loadPercent(double busy, double max) {
    double share = (busy - loadStart) / (100 - loadStart);
    if (!(share < 1)) {
        share = 1; // also a busy value that is not a number
    } else if (share < 0) {
        share = 0;
    }
    return max * share;
}

Decision Controller::step(std::optional<double> temp, double busy, const Settings& settings,
                          double dt) {
    // Without a reading the fans go back to macOS, and the next reading starts afresh.
    if (!temp) {
        current.reset();
        safety = false;
        return Decision::automatic();
    }
    const double t = *temp;
    if (t >= safetyOn) safety = true;
    // From 88 up to 95 the latch keeps its state: 90 gives 100 only if it was already on.
    if (t < safetyOff) {
        safety = false;
    } else if (safety) {
        current = 100;
        return Decision::percent(100);
    }
    const auto profile = Profile::of(settings);
    if (!profile) {
        current.reset();
        return Decision::automatic();
    }
    double f = profile->curve.percentAt(t);
    if (settings.loadBoost) f = std::max(f, loadPercent(busy, profile->loadMax));
    double r = f <= settings.floor ? settings.floor : f;
    // With nothing stored, the target is taken at once, without a ramp.
    if (current) {
        if (*current < r) {
            r = std::min(r, *current + upPerSec * dt);
        } else {
            r = std::max(r, *current - downPerSec * dt);
        }
    }
    current = r;
    return Decision::percent(r);
}
