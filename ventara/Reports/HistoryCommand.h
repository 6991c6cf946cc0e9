#pragma once

#include <string>
#include <vector>

/// The usage line of `history`.
inline constexpr const char* historyUsage = "history [hours 1-168] [--html FILE]";

/// `history [hours] [--html FILE]`: what the fans, the chip and the service
/// did over the last `hours` (1 when not given; 0 < hours ≤ 168, fractions
/// allowed) of the fan service's log, printed, and with --html also written
/// as a page to FILE. Answers 0; a bad argument ends the program through
/// fail() with status 2, a window without records or a page that cannot be
/// written with status 1.
int historyCommand(const std::vector<std::string>& args);
