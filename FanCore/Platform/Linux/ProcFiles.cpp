/*
 * Takes numbers and names out of /proc texts, with the parsing kept apart from the file reading so
 * that it works on plain strings. Readers pass what they read to the parsers, which refuse
 * malformed text rather than return part of a value. Stat start times go from clock ticks to
 * nanoseconds on the way out. CreatedTasks keeps its descriptor and its grown buffer between
 * calls, so repeated looks cost little.
 */
#include "FanCore/Platform/Linux/ProcFiles.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The whole of `text` as a decimal number.
std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early is a failure too: "12x" parses as 12 but leaves end short of the text. A
    // value beyond 64 bits sets error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

int32_t parsePid(const char* name) {
    const std::string_view text(name);
    // The first digit must be 1 to 9, which turns away "self", "0" and names with leading zeros.
    if (text.empty() || text[0] < '1' || text[0] > '9') return 0;
    const std::optional<uint64_t> pid = number(text);
    return pid && *pid <= INT32_MAX ? static_cast<int32_t>(*pid) : 0;
}

bool parseStat(std::string_view text, std::string& name, uint64_t& startTicks) {
    const size_t open = text.find('(');
    // Searching from the back keeps parentheses inside the name: "7 (a) b) S ..." gives the name
    // "a) b".
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    // Field 3 (state) is the first after the name; 22 is the start time.
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    const char* field = p;
    // Each pass steps over one field, so after index 22 field and p enclose the start time. A line
    // that ends sooner gives an empty field and is refused.
    for (int index = 3; index <= 22; ++index) {
        while (p < end && *p == ' ')
            ++p;
        field = p;
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
        if (p == field) return false;
    }
    const std::optional<uint64_t> start =
        number(std::string_view(field, static_cast<size_t>(p - field)));
    if (!start) return false;
    // Both results are written only once every check has passed, so a false return leaves them as
    // they were.
    startTicks = *start;
    name.assign(text.substr(open + 1, close - open - 1));
    return true;
}

uint64_t nsPerClockTick() {
    static const uint64_t ns = [] {
        const long ticks = sysconf(_SC_CLK_TCK);
        // At 100 ticks a second this is 10000000, so a start of 250 ticks becomes 2.5 seconds.
        return uint64_t{1000000000} / (ticks > 0 ? static_cast<uint64_t>(ticks) : 100);
    }();
    return ns;
}

bool readStatFile(int proc, int32_t pid, std::string& name, uint64_t& startNs) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A stat line is a few hundred bytes; 52 numeric fields of at most 20
    // digits and a 64-byte name still fit.
    char text[2048];
    const ssize_t got = ::read(fd, text, sizeof text);
    close(fd);
    uint64_t ticks = 0;
    if (got <= 0 || !parseStat(std::string_view(text, static_cast<size_t>(got)), name, ticks))
        return false;
    startNs = ticks * nsPerClockTick();
    return true;
}

std::optional<uint64_t> parseCreatedTasks(std::string_view text) {
    // The leading newline ties the key to the start of a line, so the same word further along a
    // line does not match.
    constexpr std::string_view key = "\nprocesses ";
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + key.size();
    const size_t end = text.find('\n', from);
    // Without a closing newline the number may have been cut off by the end of the buffer, so it
    // is not taken.
    if (end == std::string_view::npos) return std::nullopt;
    return number(text.substr(from, end - from));
}

CreatedTasks::~CreatedTasks() {
    if (fd_ >= 0) close(fd_);
}

std::optional<uint64_t> CreatedTasks::read() {
    // A failed open leaves fd_ negative, and the next call tries again.
    if (fd_ < 0 && (fd_ = open("/proc/stat", O_RDONLY | O_CLOEXEC)) < 0) return std::nullopt;
    if (buffer_.empty()) buffer_.resize(4096);
    // The interrupt counts before the line grow with the machine: a buffer
    // that the text fills is doubled until the line fits.
    for (;;) {
        // Reading at offset 0 gets the text from its start each time, with no seek on the
        // descriptor that stays open.
        const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), 0);
        if (got <= 0) return std::nullopt;
        const std::string_view text(buffer_.data(), static_cast<size_t>(got));
        if (const std::optional<uint64_t> count = parseCreatedTasks(text)) return count;
        // A read that leaves room in the buffer has nothing more to find by growing. Doubling from
        // 4096 reaches the limit of 4 MiB after ten steps, and that size is still tried before
        // giving up.
        if (static_cast<size_t>(got) < buffer_.size() || buffer_.size() >= (size_t{1} << 22))
            return std::nullopt;
        buffer_.resize(buffer_.size() * 2);
    }
}

} // namespace platform
