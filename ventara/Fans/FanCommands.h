#pragma once

#include <optional>
#include <string>
#include <vector>

class FanController;

/// The hardware frame: creates the process's one FanController and checks
/// `--interval` (default 2 s, at least 0.5). Its failures end the program.
struct HardwareFrame {
    FanController& fc;
    double interval;
};
HardwareFrame openHardware(const std::vector<std::string>& args);

/// Runs `status`, `watch`, `keys`, `profile`, `set` or `run` and answers the
/// exit status; absent when `args` names none of them.
std::optional<int> fanCommand(const HardwareFrame& frame, const std::vector<std::string>& args);

/// Ends the program for an error a command does not handle: hands the fans
/// back first when `run` holds them, then the error's text with status 1.
[[noreturn]] void failureExit(const std::string& message);

/// Ends the program for an unexpected exception: hands the fans back first
/// when the program holds them (`run` from its start, `set` while it writes
/// them), then the error's text with status 1.
[[noreturn]] void unexpectedExit(const std::string& message);

/// Prints the chip, access and fan lines, with "rule: " and the rule in force
/// while the fan service's fresh status names one; throws the error of fans().
void printStatus(FanController& fc);
