#include "ventara/Pace.h"

#include <thread>

Pace::Clock::duration Pace::waitUntil(long second) const {
    const Clock::time_point due = deadline(second);
    // The sleep is measured on the steady clock, however the wall clock is
    // set meanwhile; the loop covers a sleep that the system ends early.
    Clock::time_point now = Clock::now();
    while (now < due) {
        std::this_thread::sleep_until(due);
        now = Clock::now();
    }
    return now - due;
}

double Pace::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}
