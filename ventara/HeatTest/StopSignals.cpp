#include "ventara/HeatTest/StopSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace StopSignals {

void handleOnThread(std::function<void(int signal)> stop) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Detached: it waits until the process ends.
    std::thread([signals, stop = std::move(stop)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) stop(signal);
        }
    }).detach();
}

} // namespace StopSignals
