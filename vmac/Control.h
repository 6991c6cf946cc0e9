#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The commands that change a running virtual Mac (`ventara-vmac ctl`): the
// command line's grammar, and the client that sends one.
namespace vmac {

enum class PowerSource { ac, battery, none };

struct Command {
    enum class Kind { temp, refuseWrites, stall, sleep, wake, power, pressure, gpu };
    Kind kind = Kind::temp;
    /// temp: °C, pressure: level, gpu: percent; absent for "free".
    std::optional<double> value;
    size_t fan = 0;  // stall
    bool on = false; // refuse-writes, stall
    PowerSource power = PowerSource::ac;
};

/// Reads one command line (words separated by blanks):
///   temp <°C>|free, refuse-writes on|off, stall <fan> on|off, sleep, wake,
///   power ac|battery|none, pressure <0-4>|free, gpu <percent>|free.
/// Answers the command, or a one-line error text.
std::variant<Command, std::string> parseCommand(std::string_view line);

/// Sends `words` as one command line to the virtual Mac at `socket`, prints
/// its answer and returns the exit status: 0 done (answer on standard
/// output), 2 a bad command (error on standard error), 1 no virtual Mac.
int runCtl(const std::string& socket, const std::vector<std::string>& words);

} // namespace vmac
