#pragma once

#include <string>
#include <string_view>

namespace text {

/// Text that is safe to print or to put in a table, whatever bytes it came
/// from: valid UTF-8 (a broken sequence becomes U+FFFD), and every control
/// character written out, so a name cannot start a new line or steer a
/// terminal: C0 controls and DEL as "\x1B", C1 controls as "\u009B".
std::string printable(std::string_view bytes);

/// `printable` text for a cell of a Markdown table: "|" is written "\|", so a
/// name cannot split its row into more columns.
std::string markdownCell(std::string_view bytes);

} // namespace text
