#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// Text from a user's file on its way into a record, a console line or a
// table: cut to a bound, and with nothing in it that could start a new line,
// split a row or drive the terminal.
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
/// Without a limit nothing is cut: names kept in tables and files stay whole.
std::string printable(std::string_view text, size_t limit = std::numeric_limits<size_t>::max());

/// printable() text for Markdown, which its viewers may render as HTML: "&",
/// "<" and ">" are written as character references, so a name can start no
/// element and no reference, and still reads the same in a viewer.
std::string markdownText(std::string_view text);

/// markdownText() for a cell of a Markdown table: "|" is written "\|" too, so
/// a name cannot split its row into more columns.
std::string markdownCell(std::string_view text);

/// printable() text for HTML, in an element or an attribute value: "&", "<",
/// ">", and both quote marks are written as character references.
std::string htmlText(std::string_view text);

} // namespace text
