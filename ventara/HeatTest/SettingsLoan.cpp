#include "ventara/HeatTest/SettingsLoan.h"

#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Text/Files.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

// Never destroyed: a stop signal or a failure on another thread may give the
// loan back while the program is already ending.
std::mutex& loanMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// The process's loan, also never destroyed.
std::unique_ptr<SettingsLoan>& current() {
    static auto* loan = new std::unique_ptr<SettingsLoan>;
    return *loan;
}

std::string whyUnreadable(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return "not a regular file";
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > SettingsLoan::maxBytes) return "larger than 16 MB";
    return "not readable";
}

} // namespace

SettingsLoan::Saved SettingsLoan::begin(std::string path, std::string whenMissing) {
    Saved saved;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() != std::filesystem::file_type::not_found) {
        // Read without waiting on a FIFO and without end on a device.
        saved.original = files::readBounded(path, maxBytes);
        if (!saved.original) saved.error = whyUnreadable(path);
    }
    std::lock_guard guard(loanMutex());
    // Replaced only by a later test of the same process (the unit tests').
    current().reset(new SettingsLoan(std::move(path), saved.original, std::move(whenMissing)));
    return saved;
}

SettingsLoan* SettingsLoan::active() {
    std::lock_guard guard(loanMutex());
    return current().get();
}

void SettingsLoan::write(std::string_view content) {
    std::lock_guard guard(loanMutex());
    if (closed_) return;
    DiskFileSystem disk;
    disk.write(path_, content);
    wrote_ = true;
}

void SettingsLoan::restoreLocked() {
    DiskFileSystem disk;
    if (original_) {
        disk.write(path_, *original_);
    } else if (wrote_) {
        // Removing the file would not do: the service keeps following the
        // last settings it read, label and all, when the file goes away.
        disk.write(path_, whenMissing_);
    }
}

void SettingsLoan::giveBack() {
    std::lock_guard guard(loanMutex());
    if (!closed_) restoreLocked();
}

void SettingsLoan::close() {
    std::lock_guard guard(loanMutex());
    if (closed_) return;
    restoreLocked();
    closed_ = true;
}

void SettingsLoan::closeActive() {
    if (SettingsLoan* loan = active()) loan->close();
}
