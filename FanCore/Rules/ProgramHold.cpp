#include "FanCore/Rules/ProgramHold.h"

void ProgramHold::watch(const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::optional<Moment>> next;
    for (const std::string& name : names) {
        const auto found = lastSeen_.find(name);
        next[name] = found == lastSeen_.end() ? std::nullopt : found->second;
    }
    lastSeen_ = std::move(next);
}

void ProgramHold::saw(const std::vector<ProcSample>& processes, Moment at) {
    if (lastSeen_.empty()) return;
    for (const ProcSample& process : processes) {
        const auto found = lastSeen_.find(process.name);
        if (found != lastSeen_.end()) found->second = at;
    }
}

bool ProgramHold::holds(const std::string& name, Moment now) const {
    const auto found = lastSeen_.find(name);
    if (found == lastSeen_.end() || !found->second) return false;
    return secondsBetween(*found->second, now) <= holdSeconds;
}
