/*
 * Tests the real user id, which a set-user-ID bit leaves unchanged.
 */
#include "FanCore/Platform/Machine.h"

#include <unistd.h>

namespace platform {

bool realUserIsRoot() {
    return getuid() == 0;
}

} // namespace platform
