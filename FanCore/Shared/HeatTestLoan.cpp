/*
 * Guards the user's settings with two files beside the settings file: a lock that tells whether a
 * test is running, and a copy of the user's bytes. keep() writes the copy, putBack() renames it
 * over the settings file and drop() deletes it; recover() chooses between the last two when a copy
 * has no running test. Both paths derive from the settings path, so processes given the same path
 * agree on them.
 */
#include "FanCore/Shared/HeatTestLoan.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Printable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace HeatTestLoan {

namespace {

// Far above any settings file; a larger one does not read as settings.
constexpr size_t maxSettingsBytes = size_t{16} << 20;

// "/h/s.json" gives "/h". A bare name lies in the current folder, and "/s.json" needs its own case
// because substr(0, 0) would be empty.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string lockPath(const std::string& settingsPath) {
    return folderOf(settingsPath) + "/heat-test.lock";
}

std::string keptPath(const std::string& settingsPath) {
    return settingsPath + ".before-heat-test";
}

platform::FileLockAttempt lock(const std::string& settingsPath) {
    return platform::lockForLife(lockPath(settingsPath));
}

std::optional<long> runningTest(const std::string& settingsPath) {
    const auto holder = platform::lockHolder(lockPath(settingsPath));
    // A test that holds the lock itself must still be able to recover an earlier test's copy, so
    // its own process does not count.
    if (holder && *holder == static_cast<long>(::getpid())) return std::nullopt;
    return holder;
}

std::error_code keep(const std::string& settingsPath, std::string_view bytes,
                     std::optional<unsigned> mode) {
    return files::replace(keptPath(settingsPath), bytes, {.mode = mode, .durable = true});
}

std::optional<std::string> putBack(const std::string& settingsPath) {
    if (std::rename(keptPath(settingsPath).c_str(), settingsPath.c_str()) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> drop(const std::string& settingsPath) {
    // ENOENT means there is no copy, which is the state asked for.
    if (::unlink(keptPath(settingsPath).c_str()) != 0 && errno != ENOENT)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<Recovery> recover(const std::string& settingsPath) {
    const std::string kept = keptPath(settingsPath);
    if (!exists(kept) || runningTest(settingsPath)) return std::nullopt;
    const auto current = files::readBounded(settingsPath, maxSettingsBytes);
    const auto settings = current ? Settings::parse(*current) : std::nullopt;
    // Only settings that parse and carry no label count as the user's newer choice; a missing or
    // unreadable file falls through and gets the copy.
    if (settings && !settings->label) {
        drop(settingsPath);
        return std::nullopt;
    }
    const std::string left = "a heat test that was stopped without putting your settings back "
                             "left them in " +
                             text::printable(kept);
    const auto error = putBack(settingsPath);
    // Another program may have put it back first.
    if (error && !exists(kept)) return std::nullopt;
    if (error) return Recovery{left + "; they could not be put back: " + *error, true};
    return Recovery{left + "; they are back now", false};
}

} // namespace HeatTestLoan
