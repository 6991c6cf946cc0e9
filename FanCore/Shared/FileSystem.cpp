#include "FanCore/Shared/FileSystem.h"

#include "FanCore/Text/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

bool DiskFileSystem::exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> DiskFileSystem::read(const std::string& path) { return files::readAll(path); }

bool DiskFileSystem::write(const std::string& path, std::string_view data) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = files::writeAll(fd, data);
    const bool closed = ::close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // The caller may name why: the failed step's errno outlives the clean-up.
    const int why = errno;
    ::unlink(temporary.c_str());
    errno = why;
    return false;
}

bool DiskFileSystem::move(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool DiskFileSystem::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool DiskFileSystem::createDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}
