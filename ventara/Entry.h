#pragma once

#include <functional>
#include <string>
#include <vector>

/// Runs the command named by `args` (the arguments without the program path)
/// and answers the exit status; commands that end the process themselves do
/// not return. A command that could not write all its output ends with
/// status 1.
int runEntry(const std::vector<std::string>& args);

/// The program's last guard around `body`: an unexpected exception ends the
/// program with its text and status 1, after the fans are handed back when
/// the program holds them and a heat test's settings are given back.
int guarded(const std::function<int()>& body);

/// runEntry with the program's last guard: an unexpected exception ends the
/// program with its text and status 1, after the fans are handed back when
/// the program holds them.
int runProgram(const std::vector<std::string>& args);
