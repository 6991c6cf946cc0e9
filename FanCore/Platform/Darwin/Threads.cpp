#include "FanCore/Platform/Threads.h"

#include <cstddef>
#include <pthread/qos.h>
#include <sys/sysctl.h>
#include <sys/types.h>

namespace platform {

int activeProcessors() {
    int count = 0;
    size_t length = sizeof count;
    if (sysctlbyname("hw.activecpu", &count, &length, nullptr, 0) != 0 || count < 1) return 1;
    return count;
}

// Quality-of-service classes an ordinary process may request for its own
// threads, highest first: user-interactive, user-initiated, default, utility,
// background. The relative priority 0 is the top of the class.
bool setWorkerPriority() {
    return pthread_set_qos_class_self_np(QOS_CLASS_USER_INITIATED, 0) == 0;
}

bool setTimekeeperPriority() {
    return pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0) == 0;
}

} // namespace platform
