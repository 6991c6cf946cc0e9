#include "FanCore/Text/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

std::string reason(int error) {
    return error != 0 ? std::strerror(error) : "write failed";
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

std::optional<std::string> replace(const std::string& path, std::string_view data,
                                   const Replacing& how) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          how.mode ? 0600 : 0666);
    if (fd < 0) return reason(errno);
    errno = 0;
    bool done = writeAll(fd, data);
    if (done && how.mode) done = ::fchmod(fd, static_cast<mode_t>(*how.mode)) == 0;
    if (done && how.durable) done = ::fsync(fd) == 0;
    int error = done ? 0 : errno;
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlink(temporary.c_str());
        return reason(error);
    }
    if (how.durable) syncFolderOf(path);
    return std::nullopt;
}

std::optional<std::string> append(const std::string& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return reason(errno);
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0;
    errno = 0;
    bool done = writeAll(fd, data);
    int error = done ? 0 : errno;
    if (!done && sized) {
        while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
        }
    }
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (!done) return reason(error);
    return std::nullopt;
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
