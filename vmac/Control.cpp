/*
 * Turns a line of text into a checked Command and a load script into steps, and sends command
 * lines to a running virtual Mac over a socket. Both parsers split lines with `words`, check
 * percents with `freeOrNumber`, and answer either a result or an error text. `runCtl` reads and
 * checks a script before it connects, so a bad file sends nothing. Other commands go out as typed,
 * unparsed on this side, and the reply decides the exit status.
 */
#include "vmac/Control.h"

#include "FanCore/Platform/Linux/VMacClient.h"
#include "FanCore/Platform/VMacProtocol.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vmac {

namespace {

// The views point into `line`, so its storage has to outlive the list. Only blanks and tabs
// separate words; a carriage return stays part of its word. An empty or all-blank line gives an
// empty list.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> list;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start) list.push_back(line.substr(start, at - start));
    }
    return list;
}

std::optional<bool> onOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

// Reads one to three digits, so the value stays within 0 to 999 and can't overflow: "12" goes 0,
// 1, 12. Signs are refused, and whether such a fan exists isn't checked here.
std::optional<size_t> index(std::string_view word) {
    if (word.empty() || word.size() > 3) return std::nullopt;
    size_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + size_t(c - '0');
    }
    return value;
}

// "free" or a finite number within [low, high].
std::optional<std::optional<double>> freeOrNumber(std::string_view word, double low, double high) {
    // The outer optional says whether the word is valid, the inner whether it carries a number:
    // "free" is a valid answer with nothing inside.
    if (word == "free") return std::optional<double>();
    const auto value = text::number(word);
    // NaN compares false with both limits, and infinity lies within the open-ended range that
    // `temp` passes, so the finite test has to stand beside the range test.
    if (!value || !std::isfinite(*value) || *value < low || *value > high) return std::nullopt;
    return std::optional<double>(*value);
}

} // namespace

// Each known name returns from its own branch, with a usage text when the arguments don't fit, so
// only unknown names reach the end. Fields that a command doesn't use keep their defaults.
std::variant<Command, std::string> parseCommand(std::string_view line) {
    const auto list = words(line);
    if (list.empty()) return std::string("empty command");
    const std::string_view name = list[0];
    const size_t arguments = list.size() - 1;
    Command command;

    if (name == "temp") {
        // Any finite temperature, so tests can pin implausible readings too.
        if (arguments == 1) {
            if (auto value = freeOrNumber(list[1], -HUGE_VAL, HUGE_VAL)) {
                command.kind = Command::Kind::temp;
                command.value = *value;
                return command;
            }
        }
        return std::string("usage: temp <°C>|free");
    }
    if (name == "refuse-writes") {
        if (arguments == 1) {
            if (auto on = onOff(list[1])) {
                command.kind = Command::Kind::refuseWrites;
                command.on = *on;
                return command;
            }
        }
        return std::string("usage: refuse-writes on|off");
    }
    if (name == "stall") {
        if (arguments == 2) {
            const auto fan = index(list[1]);
            const auto on = onOff(list[2]);
            // Both tests ask whether a value is present: `on` holding false passes, so "stall 0
            // off" is accepted.
            if (fan && on) {
                command.kind = Command::Kind::stall;
                command.fan = *fan;
                command.on = *on;
                return command;
            }
        }
        return std::string("usage: stall <fan> on|off");
    }
    if (name == "sleep" || name == "wake") {
        if (arguments != 0) return "usage: " + std::string(name);
        command.kind = name == "sleep" ? Command::Kind::sleep : Command::Kind::wake;
        return command;
    }
    if (name == "power") {
        const std::pair<std::string_view, PowerSource> sources[] = {
            {"ac", PowerSource::ac},
            {"battery", PowerSource::battery},
            {"none", PowerSource::none}};
        for (auto [word, source] : sources) {
            // The count is tested before list[1] is read, because "power" alone has no second
            // word.
            if (arguments == 1 && list[1] == word) {
                command.kind = Command::Kind::power;
                command.power = source;
                return command;
            }
        }
        return std::string("usage: power ac|battery|none");
    }
    if (name == "pressure") {
        if (arguments == 1) {
            const auto level = freeOrNumber(list[1], 0, 4);
            // A free level has to be let through before the second dereference, which needs a
            // number. Only whole levels pass: 1.5 has the floor 1 and is refused.
            if (level && (!*level || std::floor(**level) == **level)) {
                command.kind = Command::Kind::pressure;
                command.value = *level;
                return command;
            }
        }
        return std::string("usage: pressure <0-4>|free");
    }
    if (name == "gpu") {
        if (arguments == 1) {
            if (auto percent = freeOrNumber(list[1], 0, 100)) {
                command.kind = Command::Kind::gpu;
                command.value = *percent;
                return command;
            }
        }
        return std::string("usage: gpu <percent>|free");
    }
    if (name == "load") {
        const std::pair<std::string_view, LoadAction> actions[] = {
            {"begin", LoadAction::begin}, {"start", LoadAction::start}, {"free", LoadAction::free}};
        for (auto [word, action] : actions) {
            if (arguments == 1 && list[1] == word) {
                command.kind = Command::Kind::load;
                command.load = action;
                return command;
            }
        }
        if (arguments >= 2 && list[1] == "add") {
            command.kind = Command::Kind::load;
            command.load = LoadAction::add;
            for (size_t i = 2; i < list.size(); ++i) {
                const std::string_view pair = list[i];
                const size_t comma = pair.find(',');
                // Without a comma `find` gives npos and the whole word is the CPU part: "50,20"
                // gives 50 and 20, "100" gives 100 and 0.
                const auto cpu = freeOrNumber(pair.substr(0, comma), 0, 100);
                const auto gpu = comma == std::string_view::npos
                                     ? std::optional(std::optional(0.0))
                                     : freeOrNumber(pair.substr(comma + 1), 0, 100);
                // freeOrNumber also accepts "free", which is no percent, so the inner optionals
                // are tested too. One bad pair refuses the whole line, including the steps already
                // read.
                if (!cpu || !*cpu || !gpu || !*gpu)
                    return std::string("usage: load add CPU[,GPU]...");
                command.steps.push_back({**cpu, **gpu});
            }
            return command;
        }
        return std::string("usage: load FILE|begin|start|free, load add CPU[,GPU]...");
    }
    // Quoted but cut, so the message stays one short line.
    return "unknown command \"" + std::string(name.substr(0, 24)) + "\"";
}

std::variant<std::vector<LoadStep>, std::string> parseScript(std::string_view text) {
    std::vector<LoadStep> steps;
    size_t number = 0;
    while (!text.empty()) {
        // Skipped lines count too, so the number in an error matches the one an editor shows.
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        const auto list = words(line);
        if (list.empty()) continue;
        const auto cpu = freeOrNumber(list[0], 0, 100);
        const auto gpu =
            list.size() > 1 ? freeOrNumber(list[1], 0, 100) : std::optional(std::optional(0.0));
        if (list.size() > 2 || !cpu || !*cpu || !gpu || !*gpu) {
            return "line " + std::to_string(number) +
                   ": want the CPU busy percent and, after a blank, the GPU's (0 to 100)";
        }
        steps.push_back({**cpu, **gpu});
    }
    // Without this, an empty script would become just `load begin` and `load start`.
    if (steps.empty()) return std::string("the script has no seconds");
    return steps;
}

namespace {

// The command lines that carry a script, each within one request's payload.
std::vector<std::string> scriptLines(const std::vector<LoadStep>& steps) {
    std::vector<std::string> lines{"load begin"};
    std::string line;
    for (const LoadStep& step : steps) {
        const std::string pair = text::shortest(step.cpu) + "," + text::shortest(step.gpu);
        // The 1 is the blank before the pair: a line of 14 bytes, "load add 50,20", grows by
        // "100,0" to 14 + 1 + 5 = 20. A line that would pass the limit is stored, and the pair
        // opens a new one.
        if (line.size() + 1 + pair.size() > payloadSize) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "load add " : " ") + pair;
    }
    // The loop stores a line only when the next pair doesn't fit, so the last one is still waiting
    // here.
    if (!line.empty()) lines.push_back(line);
    lines.push_back("load start");
    return lines;
}

} // namespace

int runCtl(const std::string& socket, const std::vector<std::string>& args) {
    std::vector<std::string> lines(1);
    for (const std::string& word : args)
        lines[0] += (lines[0].empty() ? "" : " ") + word;
    if (args.size() == 2 && args[0] == "load" && args[1] != "begin" && args[1] != "start" &&
        args[1] != "free") {
        const auto content = files::readBounded(args[1], size_t{64} << 20);
        if (!content) {
            std::fprintf(stderr,
                         "ventara-vmac: cannot read %s (missing, not a file or over 64 MB)\n",
                         args[1].c_str());
            return 2;
        }
        auto parsed = parseScript(*content);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            std::fprintf(stderr, "ventara-vmac: %s: %s\n", args[1].c_str(), error->c_str());
            return 2;
        }
        lines = scriptLines(std::get<std::vector<LoadStep>>(parsed));
    }
    // All lengths are checked before connecting, so an oversized command is refused before
    // anything is sent and the copy below stays within the payload.
    for (const auto& line : lines) {
        if (line.size() > payloadSize) {
            std::fprintf(stderr, "ventara-vmac: command longer than %u bytes\n", payloadSize);
            return 2;
        }
    }
    Reply reply{};
    const int fd = connectTo(socket);
    bool answered = false;
    if (fd >= 0) {
        // A sleep waits up to 5 s for each of its two rounds of acknowledgements.
        timeval patience{15, 0};
        // The limit holds for each blocking receive, not the whole exchange. 15 s leaves 5 s
        // beyond the 10 s the two rounds can take.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        // One connection carries the lines in order; the first refusal ends them.
        for (const auto& line : lines) {
            Request request{};
            request.op = Op::control;
            request.length = uint32_t(line.size());
            std::memcpy(request.payload, line.data(), line.size());
            answered =
                sendAll(fd, &request, sizeof request) && receiveAll(fd, &reply, sizeof reply);
            // `reply` keeps the refusal for the output below, and `load start` isn't sent after a
            // refused `load add`. Lines accepted earlier aren't taken back.
            if (!answered || reply.status != 0) break;
        }
        close(fd);
    }
    // This covers a failed connection as well as one lost midway, when earlier lines may already
    // have taken effect.
    if (!answered) {
        std::fprintf(stderr, "ventara-vmac: no virtual Mac answers at %s\n", socket.c_str());
        return 1;
    }
    // The text is taken by length, with no closing null assumed, and the cap stops a larger length
    // from reading past the payload. For a script this is the last reply received.
    const std::string message(reinterpret_cast<const char*>(reply.payload),
                              std::min<size_t>(reply.length, payloadSize));
    if (reply.status == 0) {
        std::printf("%s\n", message.c_str());
        return 0;
    }
    std::fprintf(stderr, "ventara-vmac: %s\n", message.c_str());
    return 2;
}

} // namespace vmac
