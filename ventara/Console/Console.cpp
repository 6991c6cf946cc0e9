#include "ventara/Console/Console.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

namespace {

// Why standard output failed, set by the first failure; the service prints
// from two threads.
std::mutex lostOutputMutex;
std::optional<std::string> lostOutput;

} // namespace

void outputFailed(int error) {
    std::lock_guard guard(lostOutputMutex);
    if (!lostOutput)
        lostOutput = "cannot write to standard output: " +
                     std::string(error != 0 ? std::strerror(error) : "write failed");
}

bool printLine(std::string_view text) {
    // One call per line: the service prints from two threads.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    errno = 0;
    const bool written =
        std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && !std::ferror(stdout);
    if (!written) outputFailed(errno);
    return written;
}

std::optional<std::string> outputError() {
    std::lock_guard guard(lostOutputMutex);
    return lostOutput;
}
