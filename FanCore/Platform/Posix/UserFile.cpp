#include "FanCore/Platform/UserFile.h"

#include "FanCore/Platform/FileTimes.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Rights as the permission bits write them.
constexpr unsigned readRight = 4;
constexpr unsigned searchRight = 1;

std::optional<gid_t> primaryGroup(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_gid;
}

class User {
  public:
    uid_t uid = 0;

    /// The primary group, looked up on first need: the password database is
    /// read only for a folder whose group may do other than everyone else.
    std::optional<gid_t> group() const {
        if (!group_) group_ = primaryGroup(uid);
        return *group_;
    }

  private:
    mutable std::optional<std::optional<gid_t>> group_;
};

// Whether `user` holds `rights` on what `info` describes. Supplementary
// groups are not looked up: where the user may or may not belong to the
// group, only what both the group and everyone else may do counts, so the
// answer never grants more than the system would.
bool holds(const struct stat& info, const User& user, unsigned rights) {
    if (user.uid == 0) return true;
    const auto mode = unsigned(info.st_mode);
    const auto granted = [&](unsigned bits) { return (bits & rights) == rights; };
    if (info.st_uid == user.uid) return granted(mode >> 6);
    const unsigned group = mode >> 3, others = mode;
    if ((group & rights) == (others & rights)) return granted(others);
    if (const auto primary = user.group(); primary && info.st_gid == *primary)
        return granted(group);
    return granted(group & others);
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The walk to the file's folder.
struct Walk {
    UserFile::State state = UserFile::State::unreadable; // present: the folder was reached
    Descriptor folder;                                   // the file's folder, when reached
    std::string name;                                    // the file's name in it
    User user;
};

UserFile::State failedLookup(int error) {
    return error == ENOENT ? UserFile::State::missing : UserFile::State::unreadable;
}

Walk walk(const std::string& path) {
    Walk out;
    std::string full = path;
    if (full.empty()) return out;
    if (full.front() != '/') {
        std::vector<char> here(4096);
        if (!getcwd(here.data(), here.size())) return out;
        full = std::string(here.data()) + "/" + full;
    }
    std::vector<std::string> parts;
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return out; // "/" itself is no file
    out.name = parts.back();
    parts.pop_back();

    Descriptor folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<struct stat> chain(1);
    if (folder.get() < 0 || fstat(folder.get(), &chain.back()) != 0) return out;
    UserFile::State reached = UserFile::State::present;
    for (const std::string& part : parts) {
        // O_NOFOLLOW: a link in place of a folder ends the walk.
        Descriptor next(
            openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (next.get() < 0 || fstat(next.get(), &info) != 0) {
            reached = failedLookup(errno);
            break;
        }
        chain.push_back(info);
        folder = std::move(next);
    }

    // What the walk found counts only as far as the user could have looked.
    for (const struct stat& info : chain) {
        if (info.st_uid != 0) out.user.uid = info.st_uid;
    }
    for (const struct stat& info : chain) {
        if ((info.st_uid != 0 && info.st_uid != out.user.uid) ||
            !holds(info, out.user, searchRight))
            return out;
    }
    out.state = reached;
    if (reached == UserFile::State::present) out.folder = std::move(folder);
    return out;
}

} // namespace

UserFile UserFile::look(const std::string& path) {
    const Walk found = walk(path);
    if (found.state != State::present) return {found.state, std::nullopt};
    struct stat info {};
    if (fstatat(found.folder.get(), found.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {failedLookup(errno), std::nullopt};
    return {State::present, modifiedNanoseconds(info)};
}

std::optional<std::string> UserFile::read(const std::string& path, size_t cap) {
    const Walk found = walk(path);
    if (found.state != State::present) return std::nullopt;
    // Nothing but a regular file is opened; the descriptor is then checked to
    // be that same file, so a swap in between gains nothing.
    struct stat seen {};
    if (fstatat(found.folder.get(), found.name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode))
        return std::nullopt;
    // O_NONBLOCK: a FIFO swapped in after the look must not hang the caller.
    const Descriptor file(openat(found.folder.get(), found.name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0) return std::nullopt;
    const bool acceptable = info.st_dev == seen.st_dev && info.st_ino == seen.st_ino &&
                            S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                            info.st_uid == found.user.uid && holds(info, found.user, readRight) &&
                            info.st_size >= 0 && size_t(info.st_size) <= cap;
    if (!acceptable) return std::nullopt;
    std::string data(cap + 1, '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(file.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += size_t(n);
    }
    // A file that grew past the cap since fstat is refused as well.
    if (got > cap) return std::nullopt;
    data.resize(got);
    return data;
}

} // namespace platform
