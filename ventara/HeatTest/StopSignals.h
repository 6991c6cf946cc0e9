#pragma once

#include <functional>

/// The stop signals (SIGINT, SIGTERM, SIGHUP) taken on a thread of their own,
/// so that what a stop does runs outside whatever code the signal
/// interrupted: no file or print routine is entered from a signal handler.
namespace StopSignals {

/// Blocks the stop signals in the calling thread, and so in every thread it
/// starts from now on, and starts the thread that waits for them; each one
/// that comes is handed to `stop` there, which is meant to end the process.
/// Call it before starting any thread that must not take the signals itself.
void handleOnThread(std::function<void(int signal)> stop);

} // namespace StopSignals
