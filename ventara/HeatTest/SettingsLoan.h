#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The user's settings file while the heat test borrows it: the bytes it held
/// before the test, the writes of the test, and the way back. One loan per
/// process; every way out of the program gives it back (the stop signals, a
/// lost standard output, an unexpected exception, the normal end).
///
/// Every operation takes one lock, so a stop that comes while the test writes
/// the file waits for that write and then has the last word.
class SettingsLoan {
  public:
    /// The largest settings file the test saves and puts back.
    static constexpr size_t maxBytes = size_t{16} << 20;

    /// How the file looked when the loan began.
    struct Saved {
        /// Its whole content; absent when there was no file.
        std::optional<std::string> original;
        /// Why it could not be saved: something is there that cannot be
        /// read whole (no rights, not a regular file, larger than maxBytes).
        /// The test must then not start, as it would replace what it
        /// cannot put back.
        std::optional<std::string> error;
    };

    /// Saves the file at `path` and makes this the process's loan; the
    /// answer tells what was saved. Where there was no file, `whenMissing`
    /// is what giving back leaves there.
    static Saved begin(std::string path, std::string whenMissing);

    /// The process's loan; null before begin().
    static SettingsLoan* active();

    const std::string& path() const { return path_; }
    const std::optional<std::string>& original() const { return original_; }

    /// Replaces the file with `content` (atomically); does nothing once the
    /// loan is closed. Failures are ignored: the test goes on.
    void write(std::string_view content);

    /// Puts the saved bytes back (or, where there was no file, the content
    /// given for that case, once the test wrote one). The loan stays open.
    void giveBack();

    /// giveBack(), and closes the loan: later writes do nothing. For the ways
    /// out of the program, which may run beside a test that still writes.
    void close();

    /// close() on the process's loan, when there is one.
    static void closeActive();

  private:
    SettingsLoan(std::string path, std::optional<std::string> original, std::string whenMissing)
        : path_(std::move(path)), original_(std::move(original)),
          whenMissing_(std::move(whenMissing)) {}
    void restoreLocked();

    const std::string path_;
    const std::optional<std::string> original_;
    const std::string whenMissing_;
    bool wrote_ = false;
    bool closed_ = false;
};
