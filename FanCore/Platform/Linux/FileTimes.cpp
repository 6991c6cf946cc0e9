/*
 * Combines Linux's separate seconds and nanoseconds into one 64-bit nanosecond count.
 */
#include "FanCore/Platform/FileTimes.h"

#include <sys/stat.h>

namespace platform {

int64_t modifiedNanoseconds(const struct stat& info) {
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

} // namespace platform
