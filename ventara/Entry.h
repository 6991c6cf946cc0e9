#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Ends the program: "ventara: " + message + a line feed on standard error in
/// one write, then exit with `status`. Standard output is flushed first.
[[noreturn]] void fail(const std::string& message, int status);

/// The element after the first one equal to `name`; absent when `name` does
/// not occur or its first occurrence is the last element.
std::optional<std::string> option(std::string_view name, const std::vector<std::string>& list);

/// The local time as "yyyy-MM-dd HH:mm:ss".
std::string clockNow();

/// Prints `text` and a line feed on standard output, in one write; false
/// when the line could not be written (a closed pipe, a full disk).
bool printLine(std::string_view text);

/// "cannot write to standard output: " and why, from the first line that
/// could not be written; absent while every line went out.
std::optional<std::string> outputError();

/// Runs the command named by `args` (the arguments without the program path)
/// and answers the exit status; commands that end the process themselves do
/// not return. A command that could not write all its output ends with
/// status 1.
int runEntry(const std::vector<std::string>& args);

/// runEntry with the program's last guard: an unexpected exception ends the
/// program with its text and status 1, after the fans are handed back when
/// the program holds them.
int runProgram(const std::vector<std::string>& args);
