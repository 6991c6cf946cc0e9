#include "ventara/Entry.h"

#include "ventara/Console/Console.h"
#include "ventara/Fans/FanCommands.h"
#include "ventara/HeatTest/GiveBack.h"
#include "ventara/HeatTest/ReportCommand.h"
#include "ventara/HeatTest/TestRunner.h"
#include "ventara/Reports/AppsCommand.h"
#include "ventara/Reports/CurveCommand.h"
#include "ventara/Reports/HistoryCommand.h"
#include "ventara/Reports/MigrateCommand.h"
#include "ventara/Reports/RulesCommand.h"
#include "ventara/Reports/WhatIfCommand.h"
#include "ventara/Service/Daemon.h"
#include "ventara/Texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

int unknownCommand() {
    printLine(texts::usage);
    return 2;
}

// A standard descriptor that came closed is opened on /dev/null, so that no
// file or socket the program opens later takes its number and receives
// console lines meant for standard output.
void fillStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

int command(const std::vector<std::string>& args) {
    if (args.empty()) {
        printLine(texts::usage);
        return 0;
    }
    // Each line reaches a pipe or a log at once: watch, run and the service
    // are often piped or logged.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::string& name = args.front();
    if (name == "test" && std::find(args.begin(), args.end(), "--help") != args.end()) {
        printLine(texts::testHelp);
        return 0;
    }
    if (name == "test") return testCommand(args);
    if (name == "report") return reportCommand(args);
    if (name == "curve") return curveCommand(args);
    if (name == "migrate") return migrateCommand();
    if (name == "apps") return appsCommand(args);
    if (name == "rules") return rulesCommand(args);
    if (name == "whatif") return whatIfCommand(args);
    if (name == "history") return historyCommand(args);

    // Every other command, unknown ones included, first passes the hardware
    // frame, so a Mac without an SMC answers with the SMC's error.
    const HardwareFrame frame = openHardware(args);
    if (auto status = fanCommand(frame, args)) return *status;
    if (name == "daemon") daemonCommand(frame.fc, args);
    return unknownCommand();
}

} // namespace

int runEntry(const std::vector<std::string>& args) {
    fillStandardDescriptors();
    const int status = command(args);
    if (std::fflush(stdout) != 0) outputFailed(errno);
    if (const auto error = outputError()) fail(*error, 1);
    return status;
}

int guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        // Every expected failure has its own message; this is the last guard
        // so that nothing escapes as an abort. A heat test gives the user's
        // settings back first.
        unexpectedExit(GiveBack::endLoan(error.what()));
    }
}

int runProgram(const std::vector<std::string>& args) {
    return guarded([&] { return runEntry(args); });
}
