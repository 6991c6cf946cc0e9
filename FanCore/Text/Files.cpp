#include "FanCore/Text/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// The reason of the call that just failed; a write that took no bytes
// leaves errno as it was, so callers clear it first.
std::error_code lastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// The folder's own entry flushed, so that a rename in it lasts.
void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::error_code replace(const std::string& path, std::string_view data, const Replacing& how) {
    const std::string temporary = path + ".tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, how.mode ? 0600 : 0666);
    if (fd < 0) return lastError();
    std::error_code error;
    errno = 0;
    if (!writeAll(fd, data)) error = lastError();
    if (!error && how.mode && ::fchmod(fd, static_cast<mode_t>(*how.mode)) != 0)
        error = lastError();
    if (!error && how.durable && ::fsync(fd) != 0) error = lastError();
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (how.durable) syncFolderOf(path);
    return {};
}

std::error_code append(const std::string& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return lastError();
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0;
    std::error_code error;
    errno = 0;
    if (!writeAll(fd, data)) {
        error = lastError();
        while (sized && ::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
        }
    }
    if (::close(fd) != 0 && !error) error = lastError();
    return error;
}

std::optional<std::string> readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buffer[16384];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return data;
}

std::optional<std::string> readBounded(const std::string& path, size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO sits there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> data;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && size_t(info.st_size) <= limit) {
        std::string content;
        content.reserve(size_t(info.st_size));
        char buffer[16384];
        bool failed = false;
        // The file may grow after fstat: the reading stops past the limit.
        while (content.size() <= limit) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            content.append(buffer, size_t(n));
        }
        if (!failed && content.size() <= limit) data = std::move(content);
    }
    ::close(fd);
    return data;
}

} // namespace files
