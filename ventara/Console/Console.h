#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every command of the program uses to read its arguments and to speak:
// the error exit, the option lookup, the clock text and the line printer.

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

/// Remembers why standard output failed (the first failure counts).
void outputFailed(int error);
