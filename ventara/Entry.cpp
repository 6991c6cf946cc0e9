#include "ventara/Entry.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Time.h"
#include "ventara/AppsCommand.h"
#include "ventara/CurveCommand.h"
#include "ventara/Daemon.h"
#include "ventara/FanCommands.h"
#include "ventara/MigrateCommand.h"
#include "ventara/Texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void fail(const std::string& message, int status) {
    std::fflush(stdout);
    const std::string line = "ventara: " + message + "\n";
    // One write, so the line never interleaves with another process's output.
    files::writeAll(STDERR_FILENO, line);
    std::exit(status);
}

std::optional<std::string> option(std::string_view name, const std::vector<std::string>& list) {
    const auto found = std::find(list.begin(), list.end(), name);
    if (found == list.end() || found + 1 == list.end()) return std::nullopt;
    return *(found + 1);
}

std::string clockNow() {
    return text::localDateTime(text::now());
}

void printLine(std::string_view text) {
    // One call per line: the service prints from two threads.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

namespace {

int unknownCommand() {
    printLine(texts::usage);
    return 2;
}

} // namespace

int runEntry(const std::vector<std::string>& args) {
    if (args.empty()) {
        printLine(texts::usage);
        return 0;
    }
    // Each line reaches a pipe or a log at once: watch, run and the service
    // are often piped or logged.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::string& command = args.front();
    if (command == "test" && std::find(args.begin(), args.end(), "--help") != args.end()) {
        printLine(texts::testHelp);
        return 0;
    }
    if (command == "curve") return curveCommand(args);
    if (command == "migrate") return migrateCommand();
    if (command == "apps") return appsCommand(args);

    // Every other command, unknown ones included, first passes the hardware
    // frame, so a Mac without an SMC answers with the SMC's error.
    const HardwareFrame frame = openHardware(args);
    if (auto status = fanCommand(frame, args)) return *status;
    if (command == "daemon") daemonCommand(frame.fc, args);
    return unknownCommand();
}
