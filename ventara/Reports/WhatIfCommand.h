#pragma once

#include <string>
#include <vector>

/// `whatif [--hours H] [--html FILE] SETTING...`: learns this Mac's heat
/// from the last H hours (24 when not given) of the fan service's log, read
/// as the user, and prints what really happened beside what each setting
/// would have done under the same load; with --html also writes the page.
/// Answers 0. A usage error ends the program through fail() with status 2;
/// a window without records, a log that cannot teach the model and a page
/// that cannot be written with status 1.
int whatIfCommand(const std::vector<std::string>& args);
