#include "ventara/HeatTest/SettingsLoan.h"

#include "FanCore/Control/Settings.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Text/Files.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

// Never destroyed: a stop signal or a failure on another thread may end the
// loan while the program is already ending.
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
    namespace fs = std::filesystem;
    Saved saved;
    std::error_code error;
    // The link itself: the test would replace a link to the user's file with
    // a file of its own.
    const auto status = fs::symlink_status(path, error);
    std::optional<unsigned> mode;
    if (status.type() == fs::file_type::symlink) {
        saved.error = "a symbolic link";
        return saved;
    }
    if (status.type() != fs::file_type::not_found) {
        // Read without waiting on a FIFO and without end on a device.
        saved.original = files::readBounded(path, maxBytes);
        if (!saved.original) {
            saved.error = whyUnreadable(path);
            return saved;
        }
        mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    }
    const auto keptError =
        HeatTestLoan::keep(path, saved.original ? *saved.original : whenMissing, mode);
    if (keptError) {
        saved.keepError = keptError.message();
        return saved;
    }
    std::lock_guard guard(loanMutex());
    // Replaced only by a later test of the same process (the unit tests').
    current().reset(new SettingsLoan(std::move(path), saved.original));
    return saved;
}

SettingsLoan* SettingsLoan::active() {
    std::lock_guard guard(loanMutex());
    return current().get();
}

std::string SettingsLoan::keptPath() const {
    return HeatTestLoan::keptPath(path_);
}

std::error_code SettingsLoan::write(std::string_view content) {
    std::lock_guard guard(loanMutex());
    if (ending_) return {};
    // Counted before the write: the end puts the user's bytes back whatever
    // came of it.
    wrote_ = true;
    const auto error = files::replace(path_, content);
    if (!error) {
        lastWritten_ = content;
        const auto written = Settings::parse(*lastWritten_);
        lastLabel_ = written ? written->label : std::nullopt;
    }
    return error;
}

bool SettingsLoan::takenBack() {
    std::lock_guard guard(loanMutex());
    return !ending_ && takenBackLocked();
}

bool SettingsLoan::takenBackLocked() const {
    // Until a write of the test's went in, the file is the user's anyway.
    if (!lastWritten_) return false;
    const auto now = files::readBounded(path_, maxBytes);
    if (!now || *now == lastWritten_) return false;
    const auto settings = Settings::parse(*now);
    return settings && settings->label != lastLabel_;
}

SettingsLoan::Ending SettingsLoan::close() {
    std::lock_guard guard(loanMutex());
    if (ending_) return *ending_;
    Ending ending;
    if (!wrote_) {
        // The file is as the user left it; only the copy goes.
        HeatTestLoan::drop(path_);
    } else if (takenBackLocked()) {
        ending.kind = Ending::Kind::keptTheirs;
        HeatTestLoan::drop(path_);
    } else if (const auto error = HeatTestLoan::putBack(path_)) {
        ending = {Ending::Kind::failed, *error, keptPath()};
    }
    ending_ = ending;
    return ending;
}

std::optional<SettingsLoan::Ending> SettingsLoan::closeActive() {
    SettingsLoan* loan = active();
    if (!loan) return std::nullopt;
    return loan->close();
}
