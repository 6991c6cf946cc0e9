#pragma once

#include "FanCore/Control/Settings.h"
#include "FanCore/Text/Files.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

// What the tests of the settings' loan to a heat test share: the settings a
// run writes, a look at a file, and a folder put where a file was, so that
// nothing can be renamed over it. Header-only, so any test target can use it.
namespace testing_support {

/// The settings a heat test writes for a run: max, with the run's label.
inline std::string runSettings(const char* label = "heat-test cpu max #1") {
    Settings s(Mode::max, 0, true, "45:0,60:25,75:60,85:100");
    s.label = label;
    return s.encoded();
}

/// The file's content; "(missing)" when it cannot be read.
inline std::string contents(const std::string& path) {
    return files::readAll(path).value_or("(missing)");
}

/// The file's permission bits; 0 when it cannot be seen.
inline unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

/// Removes the file at `path` and puts a folder that is not empty there.
inline void blockWithAFolder(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/in the way");
}

} // namespace testing_support
