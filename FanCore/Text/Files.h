#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Whole-file reads and writes on descriptors, retried after signals.
namespace files {

/// Writes all of `data` to `fd`; false when a write fails.
bool writeAll(int fd, std::string_view data);

/// How replace() writes.
struct Replacing {
    /// The permission bits of the new file; absent: a new file's default
    /// (0666 less the process's umask).
    std::optional<unsigned> mode{};
    /// Flushed to the disk before the rename, and the folder after it, so
    /// that a power cut leaves the old file or the whole new one.
    bool durable = false;
};

/// Replaces the file at `path` with `data` through a temporary file beside
/// it (`path` + ".tmp") renamed over it, so that a reader sees the old
/// content or the whole new one; a symbolic link at `path` is replaced, not
/// followed. Empty when done; otherwise the system's reason of the step that
/// failed (creating, writing, flushing or renaming the temporary file), with
/// the old file left as it was and no temporary behind.
std::error_code replace(const std::string& path, std::string_view data, const Replacing& how = {});

/// Appends `data` to the existing file at `path` (it is never made). Empty
/// when done; otherwise the system's reason, with the file cut back to its
/// length before, so that no line is left half written.
std::error_code append(const std::string& path, std::string_view data);

/// The whole content of the file at `path`; absent when it cannot be opened
/// or read.
std::optional<std::string> readAll(const std::string& path);

/// The whole content of the regular file at `path` when it holds at most
/// `limit` bytes; absent when it is missing, larger, not a regular file (a
/// FIFO or a device is never waited on) or cannot be read.
std::optional<std::string> readBounded(const std::string& path, size_t limit);

} // namespace files
