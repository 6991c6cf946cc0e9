/*
 * Waits in one poll() for stop signals and power notices and hands them to the registered handlers
 * on the thread that calls run(). Both sources are descriptors held in the shared State: a
 * signalfd, and a subscription from the vmac client. onStopSignals() and registerPower() fill them
 * in and belong before run(), which returns at once when neither is set.
 */
#include "FanCore/Platform/MainLoop.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct MainLoop::State {
    int signalFd = -1;
    StopHandler stop;
    int powerFd = -1;
    // Set while powerFd is -1, this means that the subscription was lost and is to be sought
    // again.
    bool powerWanted = false;
    PowerHandler power;
};

MainLoop::MainLoop() : state_(std::make_unique<State>()) {}

MainLoop::~MainLoop() {
    if (state_->signalFd >= 0) close(state_->signalFd);
    if (state_->powerFd >= 0) close(state_->powerFd);
}

void MainLoop::onStopSignals(StopHandler handler) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    // Blocked signals wait in the descriptor for the loop; threads started
    // later inherit the mask, so only the main thread ever takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    state_->signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    state_->stop = std::move(handler);
}

bool MainLoop::registerPower(PowerHandler handler) {
    state_->power = std::move(handler);
    state_->powerFd = vmac::Client::shared().subscribe();
    // A first subscription that fails leaves this false, so run() does not retry it.
    state_->powerWanted = state_->powerFd >= 0;
    return state_->powerWanted;
}

void MainLoop::allowPowerChange(uint64_t argument) {
    vmac::Request request{};
    request.op = vmac::Op::allowPowerChange;
    request.value = argument;
    vmac::Reply reply{};
    vmac::Client::shared().exchange(request, reply);
}

void MainLoop::run() {
    for (;;) {
        if (state_->signalFd < 0 && !state_->powerWanted) return; // nothing to wait for
        // poll() skips negative descriptors and reports no events for them, so a missing source
        // needs no case of its own.
        pollfd fds[2] = {{state_->signalFd, POLLIN, 0}, {state_->powerFd, POLLIN, 0}};
        // While the notices' source is gone, look for it again every few
        // seconds, so sleep handling comes back with it.
        const int timeout = state_->powerWanted && state_->powerFd < 0 ? 2000 : -1;
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        // Reached on a timeout or an interrupted call. The revents are not looked at, and a lost
        // subscription is tried again.
        if (ready <= 0) {
            if (state_->powerWanted && state_->powerFd < 0) state_->powerFd = vmac::Client::shared().subscribe();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(state_->signalFd, &info, sizeof info) == sizeof info && state_->stop) {
                // The loop goes on after the handler returns; a stop signal does not by itself end
                // run().
                state_->stop(static_cast<int>(info.ssi_signo));
            }
        }
        // A hangup or error also leads to a read, whose failure drops the descriptor. The next
        // round then waits at most 2000 ms before subscribing again.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            vmac::PowerNotice notice{};
            if (vmac::Client::readNotice(state_->powerFd, notice)) {
                if (state_->power) state_->power(notice.messageType, notice.argument);
            } else {
                close(state_->powerFd);
                state_->powerFd = -1;
            }
        }
    }
}

} // namespace platform
