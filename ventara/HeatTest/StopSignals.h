#pragma once

#include <functional>
#include <vector>

/// The stop signals taken on a thread of their own, so that what a stop does
/// runs outside whatever code the signal interrupted: no file or print
/// routine is entered from a signal handler.
namespace StopSignals {

/// Every signal that another process can send and whose default action ends
/// the program: SIGINT, SIGTERM, SIGHUP, SIGQUIT, the user and timer
/// signals, the resource limits, and the rest of the system's list. Left
/// out: SIGKILL and SIGSTOP, which no program can take; SIGPIPE, which the
/// heat test ignores so that a closed output is a failed write; and the
/// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), which stop the thread
/// that caused them and cannot wait for another. What no handler can catch
/// is covered by the copy of the user's settings kept on disk.
const std::vector<int>& all();

/// Blocks all() in the calling thread, and so in every thread it starts
/// from now on, and starts the thread that waits for them; each one that
/// comes is handed to `stop` there, which is meant to end the process.
/// Call it before starting any thread that must not take the signals itself.
void handleOnThread(std::function<void(int signal)> stop);

} // namespace StopSignals
