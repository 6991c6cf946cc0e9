#include "FanCore/Platform/Threads.h"

#include "FanCore/Platform/Linux/TimeSlice.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The first version of the kernel's sched_attr (SCHED_ATTR_SIZE_VER0). The C
// library has no wrapper for sched_setattr, and the kernel's header for the
// struct clashes with the C library's sched_param.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime; // the slice, for the ordinary policies
    uint64_t deadline;
    uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48);

std::optional<SchedAttr> current() {
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return std::nullopt;
    return attr;
}

} // namespace

std::optional<uint64_t> timeSlice() {
    const auto attr = current();
    if (!attr || attr->runtime == 0) return std::nullopt;
    return attr->runtime;
}

bool setTimeSlice(uint64_t nanoseconds) {
    auto attr = current();
    if (!attr || (attr->policy != SCHED_OTHER && attr->policy != SCHED_BATCH)) return false;
    attr->size = sizeof *attr;
    attr->flags = 0;
    attr->runtime = nanoseconds;
    return syscall(SYS_sched_setattr, 0, &*attr, 0) == 0;
}

int activeProcessors() {
    // The affinity mask is what a container's or a user's CPU limit leaves
    // this process; the online count is the fallback.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool setWorkerPriority() {
    // The default policy and nice value are the most an ordinary user may
    // have; only a short slice inherited from the timekeeper goes, so the
    // workers do not contend with it on equal terms.
    return setTimeSlice(0);
}

bool setTimekeeperPriority() {
    // 0.1 ms, the shortest slice the kernel grants.
    return setTimeSlice(100'000);
}

} // namespace platform
