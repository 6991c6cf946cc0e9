#include "FanCore/Platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The files this process locked, by device and inode: asking about one of
// them must not open and close it, which would end the lock. A forked child
// inherits the list but not the locks, hence the process id.
struct Held {
    dev_t device;
    ino_t inode;
    pid_t process;
};
std::mutex heldMutex;
std::vector<Held> held;

bool heldHere(const struct stat& info) {
    std::lock_guard guard(heldMutex);
    const pid_t self = ::getpid();
    for (const Held& h : held) {
        if (h.device == info.st_dev && h.inode == info.st_ino && h.process == self) return true;
    }
    return false;
}

// The whole file, however long it grows.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The holder of a lock that conflicts with a write lock, through `fd`.
std::optional<long> holderThrough(int fd) {
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
    return static_cast<long>(lock.l_pid);
}

} // namespace

FileLockAttempt lockForLife(const std::string& path) {
    FileLockAttempt attempt;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        attempt.error = std::strerror(errno);
        return attempt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        attempt.error = std::strerror(errno);
        ::close(fd);
        return attempt;
    }
    if (heldHere(info)) {
        // Already ours; this second descriptor must stay open as well.
        attempt.taken = true;
        return attempt;
    }
    // A holder that lets go between the attempt and the question leaves the
    // lock free for the next attempt.
    for (int tries = 0; tries < 3; ++tries) {
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            // Never closed: the descriptor holds the lock until the process ends.
            std::lock_guard guard(heldMutex);
            held.push_back({info.st_dev, info.st_ino, ::getpid()});
            attempt.taken = true;
            return attempt;
        }
        if (errno != EAGAIN && errno != EACCES) {
            attempt.error = std::strerror(errno);
            break;
        }
        attempt.holder = holderThrough(fd);
        if (attempt.holder) break;
    }
    if (!attempt.holder && attempt.error.empty()) attempt.error = "the lock changes hands too fast";
    // Not ours: closing this descriptor ends nothing.
    ::close(fd);
    return attempt;
}

std::optional<long> lockHolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (heldHere(info)) return static_cast<long>(::getpid());
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto holder = holderThrough(fd);
    ::close(fd);
    return holder;
}

} // namespace platform
