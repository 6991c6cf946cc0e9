#pragma once

#include <optional>
#include <string>

// Advisory whole-file locks between processes, through POSIX record locks,
// which both systems have. A lock belongs to the process that took it and
// ends with it, however it ends (kill -9 and a power cut included). Closing
// any descriptor of the locked file also ends it, so a locked file is opened
// only through lockForLife.
namespace platform {

struct FileLockAttempt {
    /// The lock is this process's until it ends.
    bool taken = false;
    /// The process that holds it instead, when taken is false and the
    /// system tells.
    std::optional<long> holder;
    /// Why it could be neither taken nor found held (strerror); empty
    /// otherwise.
    std::string error;
};

/// Takes an exclusive lock on the file at `path`, made (mode 0644) when
/// missing, and keeps it for the rest of the process's life; never waits.
FileLockAttempt lockForLife(const std::string& path);

/// The process that holds a lock on the file at `path`, asked without taking
/// it; absent when nobody does, or there is no such file. A process that
/// took the lock through lockForLife answers itself (and keeps its lock).
std::optional<long> lockHolder(const std::string& path);

} // namespace platform
