#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// The user's settings file while the heat test borrows it: the bytes it held
/// before the test, kept on disk beside it before the first change
/// (HeatTestLoan), the writes of the test, and the way back. One loan per
/// process; every way out of the program ends it (the stop signals, a lost
/// standard output, an unexpected exception, the normal end), and a way out
/// that cannot (kill -9, a crash, a power cut) leaves the kept copy for the
/// next test, the menu bar app or `ventara migrate` to put back.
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
        /// read whole (a symbolic link, no rights, not a regular file,
        /// larger than maxBytes). The test must then not start, as it would
        /// replace what it cannot put back.
        std::optional<std::string> error;
        /// Why the copy on disk could not be written; the test must not
        /// start either.
        std::optional<std::string> keepError;
    };

    /// Saves the file at `path`, keeps its bytes and mode on disk and makes
    /// this the process's loan (only when both worked). Where there was no
    /// file, `whenMissing` is what giving back leaves there.
    static Saved begin(std::string path, std::string whenMissing);

    /// The process's loan; null before begin().
    static SettingsLoan* active();

    const std::string& path() const { return path_; }
    const std::optional<std::string>& original() const { return original_; }
    /// Where the user's bytes are kept while the loan lasts.
    std::string keptPath() const;

    /// Replaces the file with `content` (atomically). Empty when written, or
    /// when the loan has ended and nothing was written; otherwise why not.
    std::error_code write(std::string_view content);

    /// Whether another program has taken the file back: it reads as settings
    /// without the label of the test's last write (a file caught half
    /// written, or gone, is no choice the service follows).
    bool takenBack();

    /// How the loan ended.
    struct Ending {
        enum class Kind {
            /// The user's settings are in the file again (or never left it).
            restored,
            /// Another program took the file back; its settings stay.
            keptTheirs,
            /// They could not be put back: they stay in keptPath().
            failed,
        };
        Kind kind = Kind::restored;
        /// Why not, and where they are, when failed.
        std::string error{};
        std::string kept{};
    };

    /// Ends the loan: the kept copy goes back over the file, unless another
    /// program took the file back, whose settings then stay; either way the
    /// copy is gone, unless it could not go back. Later writes do nothing,
    /// and later calls answer the same ending. For the normal end and for
    /// the ways out, which may run beside a test that still writes.
    Ending close();

    /// close() on the process's loan; absent when there is none.
    static std::optional<Ending> closeActive();

  private:
    SettingsLoan(std::string path, std::optional<std::string> original)
        : path_(std::move(path)), original_(std::move(original)) {}
    bool takenBackLocked() const;

    const std::string path_;
    const std::optional<std::string> original_;
    bool wrote_ = false;
    // The test's last write that went in, and its label.
    std::optional<std::string> lastWritten_;
    std::optional<std::string> lastLabel_;
    std::optional<Ending> ending_;
};
