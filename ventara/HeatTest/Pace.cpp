#include "ventara/HeatTest/Pace.h"

Moment::duration Pace::waitUntil(long second) const {
    const Moment due = deadline(second);
    // Each sleep is measured on the monotonic clock, however the wall clock
    // is set meanwhile; the loop covers a sleep that ends early.
    Moment now = clock_->steady();
    while (now < due) {
        clock_->sleep(secondsBetween(now, due));
        now = clock_->steady();
    }
    return now - due;
}

double Pace::elapsed() const {
    return secondsBetween(start_, clock_->steady());
}
