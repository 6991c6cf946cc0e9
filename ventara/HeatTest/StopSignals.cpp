#include "ventara/HeatTest/StopSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace StopSignals {

const std::vector<int>& all() {
    static const std::vector<int> signals = [] {
        std::vector<int> list = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP};
        // Those that only some systems have, or that end the program only
        // where they are named so (SIGIO is ignored where it has no other
        // name).
#ifdef SIGPOLL
        list.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
        list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
        list.push_back(SIGSTKFLT);
#endif
#ifdef SIGLOST
        list.push_back(SIGLOST);
#endif
#ifdef SIGEMT
        list.push_back(SIGEMT);
#endif
        // Real-time signals, where there are any, end the program too.
#ifdef SIGRTMIN
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            list.push_back(signal);
#endif
        return list;
    }();
    return signals;
}

void handleOnThread(std::function<void(int signal)> stop) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : all())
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
