#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few /proc texts the process reader takes apart.
namespace platform {

/// The pid a /proc entry's name stands for; 0 when it names no process.
int32_t parsePid(const char* name);

/// The name and the start (in clock ticks since boot) from the text of
/// /proc/<pid>/stat, "pid (name) state ...": the name may hold blanks and
/// parentheses, so the fields are counted from the last ")". False when the
/// text is not such a line.
bool parseStat(std::string_view text, std::string& name, uint64_t& startTicks);

/// Nanoseconds per clock tick, the unit of the start in a stat file.
uint64_t nsPerClockTick();

/// The name and the start (in nanoseconds since boot, whole clock ticks) of
/// process `pid` from its stat file, under the /proc folder open as `proc`.
/// False when there is no such process or its file reads as no stat line.
bool readStatFile(int proc, int32_t pid, std::string& name, uint64_t& startNs);

/// The count of tasks created since boot from the text of /proc/stat (its
/// "processes" line); absent when the text has none.
std::optional<uint64_t> parseCreatedTasks(std::string_view text);

/// The kernel's count of tasks (processes and threads) created since boot.
/// It moves in the same step that makes a new process visible, so while it
/// stands still no process has appeared. Keeps /proc/stat open.
class CreatedTasks {
  public:
    CreatedTasks() = default;
    ~CreatedTasks();
    CreatedTasks(const CreatedTasks&) = delete;
    CreatedTasks& operator=(const CreatedTasks&) = delete;

    /// The count now; absent when /proc/stat cannot be read.
    std::optional<uint64_t> read();

  private:
    int fd_ = -1;
    std::vector<char> buffer_;
};

} // namespace platform
