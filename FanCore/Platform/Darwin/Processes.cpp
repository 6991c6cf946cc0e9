#include "FanCore/Platform/Processes.h"

#include "FanCore/Platform/ProcessNames.h"

#include <algorithm>
#include <cstring>
#include <libproc.h>
#include <mach/mach_time.h>
#include <mutex>
#include <sys/resource.h>
#include <unordered_map>

// One proc_pid_rusage per process and snapshot: it carries the start, the CPU
// time and the energy. The name costs a call of its own, so it is read when
// the process is new (or its pid came back with another start) and then only
// when it ran since its name was read (ProcessNames.h).
namespace platform {

namespace {

class ProcessTable {
  public:
    void read(std::vector<ProcessUsage>& out) {
        std::lock_guard lock(mutex_);
        ++snapshot_;
        size_t count = 0;
        const int listed = proc_listallpids(nullptr, 0);
        if (listed >= 1) {
            // Room for processes started between the two calls.
            pids_.assign(static_cast<size_t>(listed) + 64, 0);
            const int got =
                proc_listallpids(pids_.data(), static_cast<int>(pids_.size() * sizeof(pid_t)));
            const size_t used = std::min(static_cast<size_t>(std::max(got, 0)), pids_.size());
            for (size_t i = 0; i < used; ++i) {
                if (count == out.size()) out.emplace_back();
                if (readOne(pids_[i], out[count])) ++count;
            }
        }
        out.resize(count);
        std::erase_if(known_, [this](const auto& item) { return item.second.seen != snapshot_; });
    }

  private:
    struct Known {
        uint64_t start = 0;
        uint64_t firstSeen = 0; // the snapshot that found it
        uint64_t cpuAtName = 0; // its CPU time when its name was read
        uint64_t seen = 0;      // the last snapshot that listed it
        std::string name;
    };

    bool readOne(pid_t pid, ProcessUsage& usage) {
        if (pid <= 0) return false;
        // Version 6 is the first to carry the process's energy.
        rusage_info_v6 info{};
        if (proc_pid_rusage(pid, RUSAGE_INFO_V6, reinterpret_cast<rusage_info_t*>(&info)) != 0)
            return false;
        // In absolute-time units (not nanoseconds on Apple silicon), like the start.
        const uint64_t cpu = info.ri_user_time + info.ri_system_time;
        const auto [entry, isNew] = known_.try_emplace(pid);
        Known& known = entry->second;
        if (isNew || known.start != info.ri_proc_start_abstime) {
            known.start = info.ri_proc_start_abstime;
            known.firstSeen = snapshot_;
            readName(pid, known, cpu);
        } else if (nameDue(snapshot_, known.firstSeen, pid, cpu, known.cpuAtName)) {
            readName(pid, known, cpu);
        }
        known.seen = snapshot_;
        usage.pid = pid;
        usage.start = known.start;
        usage.name = known.name;
        usage.cpuTime = cpu;
        usage.energyNJ = info.ri_energy_nj;
        return true;
    }

    static void readName(pid_t pid, Known& known, uint64_t cpu) {
        char name[256] = {};
        proc_name(pid, name, sizeof name);
        known.name.assign(name, strnlen(name, sizeof name));
        known.cpuAtName = cpu;
    }

    std::mutex mutex_;
    std::unordered_map<pid_t, Known> known_;
    std::vector<pid_t> pids_;
    uint64_t snapshot_ = 0;
};

} // namespace

Timebase absoluteTimebase() {
    mach_timebase_info_data_t info{};
    if (mach_timebase_info(&info) != KERN_SUCCESS) return {};
    return {info.numer, info.denom};
}

void readProcesses(std::vector<ProcessUsage>& out) {
    static ProcessTable table;
    table.read(out);
}

} // namespace platform
