#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and writes on descriptors, retried after signals.
namespace files {

/// Writes all of `data` to `fd`; false when a write fails.
bool writeAll(int fd, std::string_view data);

/// The whole content of the file at `path`; absent when it cannot be opened
/// or read.
std::optional<std::string> readAll(const std::string& path);

/// The whole content of the regular file at `path` when it holds at most
/// `limit` bytes; absent when it is missing, larger, not a regular file (a
/// FIFO or a device is never waited on) or cannot be read.
std::optional<std::string> readBounded(const std::string& path, size_t limit);

} // namespace files
