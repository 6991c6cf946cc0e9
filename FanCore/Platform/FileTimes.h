#pragma once

#include <cstdint>

struct stat;

namespace platform {

/// The modification time `info` records, in nanoseconds since 1970. Each
/// system names the field its own way.
int64_t modifiedNanoseconds(const struct stat& info);

} // namespace platform
