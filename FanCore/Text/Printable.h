#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from a user's file on its way into a record or a console line: cut to
// a bound, and on a console with nothing in it that could start a new line or
// drive the terminal.
namespace text {

/// The first `count` characters of UTF-8 `text`; a broken sequence counts as
/// the one character that validUTF8 makes of it.
std::string_view firstCharacters(std::string_view text, size_t count);

/// `text` cut to its first `limit` characters, with "…" in place of the rest
/// when anything was cut.
std::string bounded(std::string_view text, size_t limit);

/// `text` for one console line: cut as by bounded(), invalid UTF-8 replaced
/// by U+FFFD, and every control character written as an escape: "\n", "\r",
/// "\t", "\xHH" for the other C0 characters and DEL, "\uHHHH" for the C1
/// characters and the line and paragraph separators; a backslash is doubled,
/// so an escape always means an escaped character.
std::string printable(std::string_view text, size_t limit);

} // namespace text
