#include "FanCore/Telemetry/DailyLog/DailyLog.h"

#include "FanCore/Telemetry/DailyLog/BlockDecoders.h"
#include "FanCore/Telemetry/DailyLog/LineReader.h"
#include "FanCore/Telemetry/DailyLog/TimeSeek.h"
#include "FanCore/Text/Files.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace dailylog;

namespace {

// Creates `dir` and its missing parents, each with mode 0755 whatever the
// umask; failures are left for the open that follows to meet.
void makeFolders(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0755) == 0) ::chmod(part.c_str(), 0755);
    }
}

// "yyyy-MM-dd.jsonl": the names the log writes.
bool isDayFileName(std::string_view name) {
    if (name.size() != 16 || name.substr(10) != ".jsonl") return false;
    for (size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// Appends `data` and a line feed as a whole line or not at all: a write cut
// short (a full disk, a file size limit) is taken back to the size before
// it, which holds as the service is the file's only writer. A last line cut
// off by a crash is ended first, so that no record is glued onto it.
void appendWhole(int fd, std::string_view data) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const off_t before = info.st_size;
    char last = '\n';
    if (before > 0 && ::pread(fd, &last, 1, before - 1) != 1) last = '\n';
    // One write per line, so a reader meets at most the last line unfinished.
    std::string line;
    line.reserve(data.size() + 2);
    if (last != '\n') line.push_back('\n');
    line.append(data).push_back('\n');
    if (!files::writeAll(fd, line) && ::ftruncate(fd, before) != 0) {
        // The part written stays; the next line is begun on a line of its own.
    }
}

} // namespace

std::string DailyLog::day(Instant date) {
    return text::localDay(date);
}

std::string DailyLog::path(Instant date) const {
    return dir + "/" + day(date) + ".jsonl";
}

void DailyLog::append(std::string_view data, Instant date) const noexcept {
    try {
        const std::string file = path(date);
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            makeFolders(dir);
            const int created = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (created >= 0) {
                ::fchmod(created, 0644);
                ::close(created);
            }
            prune(date);
        }
        const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        appendWhole(fd, data);
        ::close(fd);
    } catch (...) {
        // Out of memory: the line is lost, as any other failure here.
    }
}

std::vector<std::string> DailyLog::prune(Instant now) const {
    const std::string cutoff = day(now - std::chrono::duration<double>(keepDays * 86400.0));
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return removed;
    for (const auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() != 16 || !name.ends_with(".jsonl")) continue;
        if (name.compare(0, 10, cutoff) >= 0) continue;
        if (::unlink((dir + "/" + name).c_str()) == 0) removed.push_back(name);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

void DailyLog::stream(Instant start, Instant end, const StatusFields& fields,
                      const std::function<void(const Status&)>& each) const {
    streamFiles(start, end, fields, each, false);
}

void DailyLog::streamRecent(Instant start, Instant end, const StatusFields& fields,
                            const std::function<void(const Status&)>& each) const {
    streamFiles(start, end, fields, each, true);
}

void DailyLog::streamFiles(Instant start, Instant end, const StatusFields& fields,
                           const std::function<void(const Status&)>& each, bool seek) const {
    // The day files are found by listing the folder rather than by stepping
    // from start in 24-hour strides, which skips or repeats a day when a
    // daylight-saving change makes one 23 or 25 hours long.
    const std::string first = day(start), last = day(end);
    if (last < first) return;
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    for (const auto stop = std::filesystem::directory_iterator(); entries != stop;
         entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (!isDayFileName(name)) continue;
        const std::string_view named = std::string_view(name).substr(0, 10);
        if (named >= first && named <= last) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    // Only the file of the window's first day holds lines before it.
    const bool seekFirst = seek && !names.empty() && names.front().starts_with(first);
    const bool seekLast = seek && !names.empty() && names.back().starts_with(last);
    for (auto& name : names)
        name = dir + "/" + name;

    // Where there are two processors, a helper reads and decodes blocks
    // beside this thread; the records are handed over one at a time, in
    // file order, on this thread.
    LineReader::Place from, to;
    if (seekFirst) from = [start](int fd, size_t size) { return lineBefore(fd, size, start); };
    // And only the file of the window's last day holds lines after it.
    if (seekLast) {
        const Instant after = end + std::chrono::microseconds(1);
        to = [after](int fd, size_t size) { return lineBefore(fd, size, after); };
    }
    LineReader reader(std::move(names), std::move(from), std::move(to));
    BlockDecoders(reader, fields, start, end).run(each);
}

std::vector<Status> DailyLog::read(Instant start, Instant end) const {
    std::vector<Status> records;
    stream(start, end, StatusFields::all(), [&](const Status& s) { records.push_back(s); });
    return records;
}
