#pragma once

#include "FanCore/Platform/FileLock.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// What keeps a user's settings safe while a heat test borrows the settings
/// file, and after a test that ended without giving it back (kill -9, a
/// crash, a power cut): the lock a running test holds for its whole life,
/// and the user's bytes kept on disk beside the file before the test's first
/// change. The test, the menu bar app and `ventara migrate` all put a copy
/// left behind back.
namespace HeatTestLoan {

/// "heat-test.lock" in the folder of the settings file at `settingsPath`.
std::string lockPath(const std::string& settingsPath);

/// The user's settings kept while a test borrows the file: `settingsPath`
/// + ".before-heat-test".
std::string keptPath(const std::string& settingsPath);

/// Takes the lock for the rest of this process's life; never waits.
platform::FileLockAttempt lock(const std::string& settingsPath);

/// The process of another heat test that runs on this settings file; absent
/// when none does.
std::optional<long> runningTest(const std::string& settingsPath);

/// Keeps `bytes` as the copy to put back, with the permission bits `mode`
/// (absent: a new file's), written atomically and flushed to the disk.
/// Empty when done; otherwise why not.
std::error_code keep(const std::string& settingsPath, std::string_view bytes,
                     std::optional<unsigned> mode);

/// Renames the kept copy over the settings file: its bytes and mode come
/// back and the copy is gone, in one step. Absent when done; otherwise why
/// not, with the copy still there.
std::optional<std::string> putBack(const std::string& settingsPath);

/// Removes the kept copy, when the user's newer choice replaces it. Absent
/// when done or there was none; otherwise why not.
std::optional<std::string> drop(const std::string& settingsPath);

/// What recover() did, in one line for the user.
struct Recovery {
    std::string message;
    /// The copy could not be put back: it is still there.
    bool failed = false;
};

/// A copy left behind by a test that no longer runs (no other process
/// holds the lock): put back while the settings file still holds a test's
/// labelled settings, or none that read; removed without a word when the
/// file holds settings without a label, which the user chose since. Absent
/// when there was nothing to put back.
std::optional<Recovery> recover(const std::string& settingsPath);

} // namespace HeatTestLoan
