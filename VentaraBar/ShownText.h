#pragma once

#include <QString>
#include <string_view>

/// Text from the status file as the panel shows it: one line of plain text,
/// never longer than `limit` user-perceived characters (grapheme clusters),
/// ending in "…" when anything was cut. The cut falls between whole
/// characters, never inside a surrogate pair or after a base character that
/// has marks still to come. Line breaks, the Unicode line and paragraph
/// separators, the marks and overrides that reorder text and the other
/// control characters are shown as blanks, so a note can neither break the
/// panel's rows nor turn the text after it around. Invalid UTF-8 shows as
/// U+FFFD.
QString shownText(std::string_view utf8, qsizetype limit = 200);
