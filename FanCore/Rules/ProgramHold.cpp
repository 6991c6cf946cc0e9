/*
 * Keeps a last-seen time for each watched name and answers whether it is recent enough. watch()
 * comes first, since saw() updates only names already in the map and holds() answers false for the
 * rest. watch() also rebuilds the filter of first bytes and lengths, which must match the map or
 * saw() would pass over watched names.
 */
#include "FanCore/Rules/ProgramHold.h"

#include <algorithm>

void ProgramHold::watch(const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::optional<Moment>> next;
    for (const std::string& name : names) {
        const auto found = lastSeen_.find(name);
        next[name] = found == lastSeen_.end() ? std::nullopt : found->second;
    }
    lastSeen_ = std::move(next);
    firstBytes_.fill(false);
    lengths_ = 0;
    for (const auto& [name, seen] : lastSeen_) {
        if (!name.empty()) firstBytes_[static_cast<unsigned char>(name[0])] = true;
        // Shifting a 64-bit value by 64 or more is undefined, so a 70-byte name uses bit 63.
        lengths_ |= uint64_t{1} << std::min<size_t>(name.size(), 63);
    }
}

bool ProgramHold::mayBeWatched(const std::string& name) const {
    if (!(lengths_ >> std::min<size_t>(name.size(), 63) & 1)) return false;
    return name.empty() || firstBytes_[static_cast<unsigned char>(name[0])];
}

void ProgramHold::saw(const std::vector<ProcSample>& processes, Moment at) {
    if (lastSeen_.empty()) return;
    for (const ProcSample& process : processes) {
        if (!mayBeWatched(process.name)) continue;
        const auto found = lastSeen_.find(process.name);
        if (found != lastSeen_.end()) found->second = at;
    }
}

bool ProgramHold::holds(const std::string& name, Moment now) const {
    const auto found = lastSeen_.find(name);
    if (found == lastSeen_.end() || !found->second) return false;
    return secondsBetween(*found->second, now) <= holdSeconds;
}
