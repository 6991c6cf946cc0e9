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

/// One second of a load script: CPU and GPU busy, percent.
struct LoadStep {
    double cpu = 0;
    double gpu = 0;
    bool operator==(const LoadStep&) const = default;
};

/// What a `load` command does: start a new script, add seconds to it, run
/// it, or give the host's load back.
enum class LoadAction { begin, add, start, free };

struct Command {
    enum class Kind { temp, refuseWrites, stall, sleep, wake, power, pressure, gpu, load };
    Kind kind = Kind::temp;
    /// temp: °C, pressure: level, gpu: percent; absent for "free".
    std::optional<double> value;
    size_t fan = 0;  // stall
    bool on = false; // refuse-writes, stall
    PowerSource power = PowerSource::ac;
    LoadAction load = LoadAction::free;
    std::vector<LoadStep> steps; // load add
};

/// Reads one command line (words separated by blanks):
///   temp <°C>|free, refuse-writes on|off, stall <fan> on|off, sleep, wake,
///   power ac|battery|none, pressure <0-4>|free, gpu <percent>|free,
///   load begin|start|free, load add CPU[,GPU]... (percents, one per second).
/// Answers the command, or a one-line error text.
std::variant<Command, std::string> parseCommand(std::string_view line);

/// Reads a load script: one line per second, the CPU busy percent and,
/// after a blank, the GPU's (0 when left out); blank lines and text after
/// "#" are skipped. Answers the steps, or "line N: " and what is wrong.
std::variant<std::vector<LoadStep>, std::string> parseScript(std::string_view text);

/// Sends `words` as one command line to the virtual Mac at `socket`, prints
/// its answer and returns the exit status: 0 done (answer on standard
/// output), 2 a bad command (error on standard error), 1 no virtual Mac.
/// `load FILE` reads the script in FILE here, with this user's rights, and
/// sends it as `load begin`, `load add`... and `load start`.
int runCtl(const std::string& socket, const std::vector<std::string>& words);

} // namespace vmac
