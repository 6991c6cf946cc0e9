#pragma once

#include "ventara/HeatTest/SettingsLoan.h"
#include "ventara/HeatTest/TestConsole.h"

#include <memory>
#include <string>
#include <string_view>

/// Every way out of a heat test, once it borrows the settings file, gives
/// them back and says truly how that went.
namespace GiveBack {

inline constexpr std::string_view doneLine = "done; your fan settings are restored";
inline constexpr std::string_view stoppedLine = "stopped; your fan settings are restored";
inline constexpr std::string_view takenBackLine =
    "your fan settings were changed during the test; stopping and keeping them";

/// "could not put your settings back: " + why + "; they are kept in " + where.
std::string failedLine(const SettingsLoan::Ending& ending);

/// The ways out, each made to end the process's loan (SettingsLoan) first:
/// the stop signals (StopSignals::all()), taken on a thread of their own,
/// which print an empty line and how the loan ended on `console` and end the
/// program with status 130 (1 when the settings could not be put back);
/// std::terminate; and SIGPIPE, ignored, so that a reader that goes away is
/// a failed write, which the test handles, instead of an end without a word.
void onEveryWayOut(std::shared_ptr<TestConsole> console);

/// Ends the process's loan for a program that is about to end with
/// `message`; answers the message, with failedLine() after it when the
/// settings could not be put back.
std::string endLoan(std::string message);

} // namespace GiveBack
