/*
 * Gives a test a throwaway home folder to write settings into, a ready-made status record, and a
 * count of the times a file was replaced. The count rests on renames: a file moved into place is
 * one event, while writing in place goes uncounted. A counter sees only what happens after its
 * construction, so it must exist before the writes it is to count.
 */
#include "tests/TestHome.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace testhome {

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "ventarabar-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempHome::~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Model::Files TempHome::files() const {
    return {Model::filesFor(path_).settings, path_ + "/ventara.json", logFolder()};
}

void TempHome::writeSettings(const std::string& content) {
    const std::string file = settingsPath();
    fs::create_directories(fs::path(file).parent_path());
    std::error_code error;
    // Fails when there is no file yet; `error` then skips the time stamp below.
    const auto before = fs::last_write_time(file, error);
    {
        std::ofstream out(file + ".edit", std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::rename(file + ".edit", file);
    // Two writes can fall within one clock tick, so the new file is stamped one second past the
    // old one: 10:00:00 becomes 10:00:01, and the times always differ.
    if (!error) fs::last_write_time(file, before + std::chrono::seconds(1));
}

std::optional<std::string> TempHome::settingsFile() const {
    std::ifstream in(settingsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Status running(Instant time, Mode mode) {
    return Status(time, 61.6, 12.4, mode,
                  mode == Mode::automatic ? std::nullopt : std::optional(45.4), false,
                  {Status::FanInfo(2460, 2317, 7826), Status::FanInfo(2380, 2317, 7826)});
}

WriteCounter::WriteCounter(const std::string& file) : name_(fs::path(file).filename()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The moves away from the temporary name sit between two moves onto the
    // file, so the kernel never merges two of those into one event.
    const auto mask = IN_MOVED_FROM | IN_MOVED_TO;
    // The watch is on the folder, which must exist, because a rename puts a new inode under the
    // name.
    if (fd_ < 0 || inotify_add_watch(fd_, fs::path(file).parent_path().c_str(), mask) < 0) {
        throw std::runtime_error("inotify failed");
    }
}

WriteCounter::~WriteCounter() {
    ::close(fd_);
}

int WriteCounter::count() {
    // Room for one event with the longest name; a smaller buffer could make read fail.
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an emptied queue ends the loop.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return count_;
}

} // namespace testhome
