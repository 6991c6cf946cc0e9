#pragma once

// Finding where a day file reaches a time without reading the lines before
// it: the file is halved on the times of single lines, so an hour at the end
// of a full day costs a few small reads instead of the whole file.

#include "FanCore/Text/Time.h"

#include <cstddef>

namespace dailylog {

/// Where the first line at or after `start` begins in the open day file `fd`
/// of `size` bytes (`size` when there is none), taking the lines to be in
/// time order. Where it is in doubt (a damaged line, a read that fails) it
/// answers an earlier line start, so a reader that begins there and passes
/// over what is older than `start` misses nothing that is in order. The
/// halving stops within `slack` bytes; single lines are read from there.
size_t lineBefore(int fd, size_t size, Instant start, size_t slack = size_t{4} << 10);

} // namespace dailylog
