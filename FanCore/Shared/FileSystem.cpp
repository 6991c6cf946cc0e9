/*
 * Carries out the file operations on the real disk and turns each failure into a bool or an empty
 * optional; the overloads with an `error` argument also hand back the reason.
 */
#include "FanCore/Shared/FileSystem.h"

#include "FanCore/Text/Files.h"

#include <cstdio>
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
    // replace() answers an error code, which is true on failure, hence the negation.
    return !files::replace(path, data);
}

bool DiskFileSystem::write(const std::string& path, std::string_view data, std::error_code& error) {
    error = files::replace(path, data);
    return !error;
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
    // What is at the path now decides, not what the creation reported, so a folder that was
    // already there counts as success.
    if (std::filesystem::is_directory(path, checked)) {
        error.clear();
        return true;
    }
    // Makes sure that false comes with a reason even when the creation reported none.
    if (!error) error = checked ? checked : std::make_error_code(std::errc::not_a_directory);
    return false;
}
