#include "ventara/Reports/HistoryCommand.h"

#include "FanCore/History/HistoryPage.h"
#include "FanCore/History/HistoryText.h"
#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"
#include "ventara/Reports/AppsCommand.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Request {
    double hours = 1;
    std::optional<std::string> html;
};

std::optional<Request> parse(const std::vector<std::string>& args) {
    Request request;
    bool hoursGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--html") {
            if (request.html || i + 1 == args.size()) return std::nullopt;
            request.html = args[++i];
        } else {
            const auto hours = text::number(args[i]);
            // Written so that nan fails too.
            if (hoursGiven || !hours || !(*hours > 0 && *hours <= 168)) return std::nullopt;
            request.hours = *hours;
            hoursGiven = true;
        }
    }
    return request;
}

// Styled only for a person at a terminal that shows styles, and as wide as
// the terminal when it says.
History::TextStyle layout() {
    History::TextStyle style;
    if (!isatty(STDOUT_FILENO)) return style;
    const char* term = std::getenv("TERM");
    style.terminal = !std::getenv("NO_COLOR") && !(term && std::string_view(term) == "dumb");
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        style.width = std::clamp<size_t>(
            size.ws_col > History::besideSparkline ? size.ws_col - History::besideSparkline : 0, 20,
            120);
    }
    return style;
}

} // namespace

int historyCommand(const std::vector<std::string>& args) {
    const auto request = parse(args);
    if (!request) fail(historyUsage, 2);
    // A reader that goes away (`history | head`) is a failed write, which
    // ends the program with its reason, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const DailyLog log(std::string(DailyLog::defaultDir), 7);
    const auto window = History::Window::read(log, text::now(), request->hours);
    if (!window) fail(noLogLines(request->hours, log.dir), 1);

    const std::string text = History::historyText(*window, layout());
    // Line by line, so that a reader that went away stops the printing at
    // once; the entry then ends the program with the reason.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (!printLine(std::string_view(text).substr(at, end - at))) return 1;
        at = end + 1;
    }
    if (request->html) {
        const std::string shown = text::printable(*request->html, 200);
        std::error_code error;
        if (!DiskFileSystem().write(*request->html, History::historyPage(*window), error))
            fail("cannot write the page to " + shown + ": " + error.message(), 1);
        printLine("page written to " + shown);
    }
    return 0;
}
