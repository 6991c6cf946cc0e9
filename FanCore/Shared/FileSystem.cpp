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

std::optional<std::string> DiskFileSystem::read(const std::string& path) {
    return files::readAll(path);
}

bool DiskFileSystem::write(const std::string& path, std::string_view data) {
    std::error_code ignored;
    return write(path, data, ignored);
}

bool DiskFileSystem::write(const std::string& path, std::string_view data, std::error_code& error) {
    // The reason of the call that just failed; a write that took no bytes
    // leaves errno as it was, so it starts cleared.
    const auto why = [] {
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    };
    error.clear();
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = why();
        return false;
    }
    errno = 0;
    if (!files::writeAll(fd, data)) error = why();
    if (::close(fd) != 0 && !error) error = why();
    if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = why();
    if (!error) return true;
    ::unlink(temporary.c_str());
    return false;
}

bool DiskFileSystem::move(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool DiskFileSystem::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool DiskFileSystem::createDirectories(const std::string& path) {
    std::error_code ignored;
    return createDirectories(path, ignored);
}

bool DiskFileSystem::createDirectories(const std::string& path, std::error_code& error) {
    std::filesystem::create_directories(path, error);
    std::error_code checked;
    if (std::filesystem::is_directory(path, checked)) {
        error.clear();
        return true;
    }
    if (!error) error = checked ? checked : std::make_error_code(std::errc::not_a_directory);
    return false;
}
