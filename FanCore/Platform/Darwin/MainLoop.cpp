#include "FanCore/Platform/MainLoop.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <array>
#include <dispatch/dispatch.h>
#include <signal.h>

namespace platform {

namespace {

constexpr std::array stopSignals = {SIGINT, SIGTERM, SIGHUP};

// One stop signal's dispatch source. Its address is the source's context, so
// the handler knows both the signal and the loop.
struct SignalSource {
    MainLoop::State* state = nullptr;
    int signal = 0;
    dispatch_source_t source = nullptr;
};

} // namespace

struct MainLoop::State {
    StopHandler stop;
    PowerHandler power;
    std::array<SignalSource, stopSignals.size()> signalSources;
    // From IORegisterForSystemPower: the root power domain's connection (for
    // the acknowledgements), the port that delivers the notices, and the
    // registration itself.
    io_connect_t root = 0;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
};

namespace {

void onSignal(void* context) {
    const auto* source = static_cast<SignalSource*>(context);
    if (source->state->stop) source->state->stop(source->signal);
}

void onPower(void* context, io_service_t, uint32_t messageType, void* argument) {
    auto* state = static_cast<MainLoop::State*>(context);
    if (state && state->power)
        state->power(messageType, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument)));
}

} // namespace

MainLoop::MainLoop() : state_(std::make_unique<State>()) {}

MainLoop::~MainLoop() {
    for (SignalSource& source : state_->signalSources) {
        if (!source.source) continue;
        signal(source.signal, SIG_DFL);
        dispatch_source_cancel(source.source);
        dispatch_release(source.source);
    }
    // The documented undoing of IORegisterForSystemPower; destroying the port
    // also takes its source off the run loop.
    if (state_->root != 0) {
        IODeregisterForSystemPower(&state_->notifier);
        IOServiceClose(state_->root);
    }
    if (state_->port) IONotificationPortDestroy(state_->port);
}

void MainLoop::onStopSignals(StopHandler handler) {
    state_->stop = std::move(handler);
    for (size_t i = 0; i < stopSignals.size(); ++i) {
        SignalSource& source = state_->signalSources[i];
        source.state = state_.get();
        source.signal = stopSignals[i];
        source.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL,
                                               static_cast<uintptr_t>(source.signal), 0,
                                               dispatch_get_main_queue());
        dispatch_set_context(source.source, &source);
        dispatch_source_set_event_handler_f(source.source, onSignal);
        dispatch_resume(source.source);
        // Ignored only once the source is listening: a signal that comes
        // earlier still ends the process, rather than being lost.
        signal(source.signal, SIG_IGN);
    }
}

bool MainLoop::registerPower(PowerHandler handler) {
    state_->power = std::move(handler);
    state_->root =
        IORegisterForSystemPower(state_.get(), &state_->port, onPower, &state_->notifier);
    if (state_->root == 0 || state_->port == nullptr) return false;
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(state_->port),
                       kCFRunLoopDefaultMode);
    return true;
}

void MainLoop::allowPowerChange(uint64_t argument) {
    IOAllowPowerChange(state_->root, static_cast<intptr_t>(argument));
}

// The main run loop also drains the main dispatch queue, where the signal
// sources deliver, so it waits even when no power source was added.
void MainLoop::run() {
    CFRunLoopRun();
}

} // namespace platform
