#include "FanCore/Platform/Machine.h"

#include <cstring>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <vector>

namespace platform {

std::string hardwareModel() {
    size_t length = 0;
    if (sysctlbyname("hw.model", nullptr, &length, nullptr, 0) != 0) return "";
    // The reported length counts the terminating NUL; the zeroed buffer keeps
    // the text terminated even if the value shrinks between the two calls.
    std::vector<char> buffer(length > 0 ? length : 1, '\0');
    length = buffer.size();
    if (sysctlbyname("hw.model", buffer.data(), &length, nullptr, 0) != 0) return "";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

} // namespace platform
