#include "FanCore/Platform/Processes.h"

#include <algorithm>
#include <cstring>
#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/resource.h>

namespace platform {

Timebase absoluteTimebase() {
    mach_timebase_info_data_t info{};
    if (mach_timebase_info(&info) != KERN_SUCCESS) return {};
    return {info.numer, info.denom};
}

void readProcesses(std::vector<ProcessUsage>& out) {
    out.clear();
    const int count = proc_listallpids(nullptr, 0);
    if (count < 1) return;
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<size_t>(count) + 64, 0);
    const int listed = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    const size_t used = std::min(static_cast<size_t>(std::max(listed, 0)), pids.size());
    for (size_t i = 0; i < used; ++i) {
        const pid_t pid = pids[i];
        if (pid <= 0) continue;
        // Version 6 is the first to carry the process's energy.
        rusage_info_v6 info{};
        if (proc_pid_rusage(pid, RUSAGE_INFO_V6, reinterpret_cast<rusage_info_t*>(&info)) != 0)
            continue;
        char name[256] = {};
        proc_name(pid, name, sizeof name);
        ProcessUsage& usage = out.emplace_back();
        usage.pid = pid;
        usage.start = info.ri_proc_start_abstime;
        usage.name.assign(name, strnlen(name, sizeof name));
        // In absolute-time units (not nanoseconds on Apple silicon), like the start.
        usage.cpuTime = info.ri_user_time + info.ri_system_time;
        usage.energyNJ = info.ri_energy_nj;
    }
}

} // namespace platform
