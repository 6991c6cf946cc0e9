#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

/// The main thread's event loop of a long-running service: it delivers the
/// stop signals (SIGINT, SIGTERM, SIGHUP) and the system's power notices to
/// handlers that run on the main thread, one at a time. On a Mac it is the
/// main run loop; elsewhere a poll over a signal descriptor and the virtual
/// Mac's notices.
class MainLoop {
public:
    using StopHandler = std::function<void(int signal)>;
    /// Message types are the system's (0xE0000270 may sleep, 0xE0000280 will
    /// sleep, 0xE0000300 and 0xE0000310 powered on).
    using PowerHandler = std::function<void(uint32_t messageType, uint64_t argument)>;

    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    /// Makes SIGINT, SIGTERM and SIGHUP no longer end the process by
    /// themselves and delivers each to `handler` on the main thread. Call it
    /// before starting other threads.
    void onStopSignals(StopHandler handler);

    /// Registers for system power notices; false when they are unavailable.
    bool registerPower(PowerHandler handler);

    /// Lets the system go on with a sleep it announced (argument of the notice).
    void allowPowerChange(uint64_t argument);

    /// Runs the loop on the calling thread; returns only if the loop ends.
    void run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace platform
