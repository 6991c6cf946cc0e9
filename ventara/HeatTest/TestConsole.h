#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/// The heat test's output. Its console lines go to standard output; while
/// standard output and standard error are both a terminal, one live progress
/// line stands on standard error, erased before each console line and drawn
/// again after it, so that standard output holds the console lines alone.
/// Safe to use from the stop thread while the test prints.
class TestConsole {
  public:
    /// Prints one console line with its line feed; false when it could not.
    using Lines = std::function<bool(std::string_view line)>;

    /// Where the live line is drawn: the bytes to write, and the terminal's
    /// width in columns (0 when unknown).
    struct Terminal {
        std::function<void(std::string_view bytes)> write;
        std::function<size_t()> columns;
    };

    /// Console lines through `lines`; a live line only with a `terminal`.
    explicit TestConsole(Lines lines, std::optional<Terminal> terminal = std::nullopt);

    /// printLine, and standard error as the terminal when both standard
    /// output and standard error are one.
    static std::shared_ptr<TestConsole> standard();

    /// Prints a console line; false when it could not be written.
    bool print(std::string_view line);

    /// Replaces the live line with `text` (cut to the terminal's width).
    void progress(std::string text);

    /// Erases the live line; nothing is drawn until the next progress().
    void endProgress();

  private:
    void eraseLocked();
    void drawLocked();

    std::mutex mutex_;
    Lines lines_;
    std::optional<Terminal> terminal_;
    std::string live_;
    bool shown_ = false;
};
