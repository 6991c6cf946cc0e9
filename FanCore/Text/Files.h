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

} // namespace files
