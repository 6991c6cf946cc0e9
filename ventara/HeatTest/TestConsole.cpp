/*
 * Keeps one live progress line from mixing with the console lines. print() erases it, prints, and
 * draws it again, while progress() changes its text and endProgress() drops it, all under one
 * mutex. Without a terminal the progress text is not even stored, and console lines pass straight
 * through.
 */
#include "ventara/HeatTest/TestConsole.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Back to the start of the line, and the line cleared to its end.
constexpr std::string_view erase = "\r\033[K";

size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

} // namespace

TestConsole::TestConsole(Lines lines, std::optional<Terminal> terminal)
    : lines_(std::move(lines)), terminal_(std::move(terminal)) {}

std::shared_ptr<TestConsole> TestConsole::standard() {
    std::optional<Terminal> terminal;
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
        terminal = Terminal{[](std::string_view bytes) { files::writeAll(STDERR_FILENO, bytes); },
                            terminalColumns};
    }
    return std::make_shared<TestConsole>(printLine, std::move(terminal));
}

bool TestConsole::print(std::string_view line) {
    std::lock_guard guard(mutex_);
    eraseLocked();
    const bool printed = lines_(line);
    drawLocked();
    return printed;
}

void TestConsole::progress(std::string text) {
    std::lock_guard guard(mutex_);
    if (!terminal_) return;
    live_ = std::move(text);
    drawLocked();
}

void TestConsole::endProgress() {
    std::lock_guard guard(mutex_);
    // Erasing alone keeps the text in live_, which is how print() can draw it again; it must be
    // cleared too, or the next print() would bring it back.
    eraseLocked();
    live_.clear();
}

void TestConsole::eraseLocked() {
    if (!terminal_ || !shown_) return;
    terminal_->write(erase);
    shown_ = false;
}

void TestConsole::drawLocked() {
    if (!terminal_ || live_.empty()) return;
    // One column short of the width, so the line never wraps and the
    // erasing always takes the whole of it.
    const size_t columns = terminal_->columns ? terminal_->columns() : 0;
    // With 120 columns 119 characters fit. An unknown width (0) falls back to 79, and so does a
    // width of 1, which would leave no room.
    const size_t room = columns > 1 ? columns - 1 : 79;
    terminal_->write(std::string(erase) + std::string(text::firstCharacters(live_, room)));
    shown_ = true;
}
