#include "FanCore/Platform/MainLoop.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <vector>

namespace platform {

struct MainLoop::State {
    StopHandler stop;
    PowerHandler power;
    io_connect_t root = 0;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    std::vector<dispatch_source_t> signalSources;
    std::vector<int> signals;
};

namespace {

struct SignalContext {
    MainLoop::State* state;
    int signal;
};

void onSignal(void* context) {
    auto* signalContext = static_cast<SignalContext*>(context);
    if (signalContext->state->stop) signalContext->state->stop(signalContext->signal);
}

void onPower(void* context, io_service_t, natural_t messageType, void* argument) {
    auto* state = static_cast<MainLoop::State*>(context);
    if (state && state->power) {
        state->power(messageType, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument)));
    }
}

} // namespace

MainLoop::MainLoop() : state_(std::make_unique<State>()) {}

MainLoop::~MainLoop() = default; // lives as long as the process

void MainLoop::onStopSignals(StopHandler handler) {
    state_->stop = std::move(handler);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        signal(signalNumber, SIG_IGN);
        dispatch_source_t source = dispatch_source_create(
            DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signalNumber), 0, dispatch_get_main_queue());
        dispatch_set_context(source, new SignalContext{state_.get(), signalNumber});
        dispatch_source_set_event_handler_f(source, onSignal);
        dispatch_resume(source);
        state_->signalSources.push_back(source);
    }
}

bool MainLoop::registerPower(PowerHandler handler) {
    state_->power = std::move(handler);
    state_->root = IORegisterForSystemPower(state_.get(), &state_->port, onPower, &state_->notifier);
    if (state_->root == 0 || state_->port == nullptr) return false;
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(state_->port),
                       kCFRunLoopDefaultMode);
    return true;
}

void MainLoop::allowPowerChange(uint64_t argument) {
    IOAllowPowerChange(state_->root, static_cast<long>(argument));
}

void MainLoop::run() { CFRunLoopRun(); }

} // namespace platform
