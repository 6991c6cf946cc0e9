/*
 * Closes the settings loan when the program is stopped or fails, and words the outcome. The signal
 * callback, the terminate handler and endLoan() each go through SettingsLoan::closeActive(), whose
 * Ending decides what is said. onEveryWayOut() changes signal and terminate handling for the whole
 * process.
 */
#include "ventara/HeatTest/GiveBack.h"

#include "FanCore/Text/Printable.h"
#include "ventara/HeatTest/StopSignals.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace GiveBack {

std::string failedLine(const SettingsLoan::Ending& ending) {
    return "could not put your settings back: " + ending.error + "; they are kept in " +
           text::printable(ending.kept);
}

void onEveryWayOut(std::shared_ptr<TestConsole> console) {
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate([] {
        SettingsLoan::closeActive();
        std::abort();
    });
    StopSignals::handleOnThread([console = std::move(console)](int) {
        const auto ending = SettingsLoan::closeActive();
        using Kind = SettingsLoan::Ending::Kind;
        // An absent ending counts as restored, which gives stoppedLine and status 130.
        const Kind kind = ending ? ending->kind : Kind::restored;
        const int status = kind == Kind::failed ? 1 : 130;
        // Should the lines not get out (a full pipe that nobody reads), the
        // program still ends.
        std::thread([status] {
            // The two seconds start after closeActive() has returned, so they limit the printing
            // and never cut short the putting back.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::_Exit(status);
        }).detach();
        console->endProgress();
        console->print("");
        console->print(kind == Kind::failed       ? failedLine(*ending)
                       : kind == Kind::keptTheirs ? std::string(takenBackLine)
                                                  : std::string(stoppedLine));
        // std::_Exit() does not flush stdio, so lines still buffered in stdout would be lost
        // without this.
        std::fflush(stdout);
        std::_Exit(status);
    });
}

std::string endLoan(std::string message) {
    const auto ending = SettingsLoan::closeActive();
    if (ending && ending->kind == SettingsLoan::Ending::Kind::failed)
        message += "; " + failedLine(*ending);
    return message;
}

} // namespace GiveBack
