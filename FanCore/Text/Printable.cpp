/*
 * Makes text of unknown content fit for a console line, a Markdown table or HTML. The work runs in
 * a fixed order: cut to a number of characters, repair invalid UTF-8, write controls as escapes,
 * and last replace the characters that markup gives a meaning. The three markup functions differ
 * only in the flags they pass to one shared helper, which calls printable without a limit.
 */
#include "FanCore/Text/Printable.h"

#include "FanCore/Text/Json.h"

#include <cstdio>

namespace text {

std::string_view firstCharacters(std::string_view text, size_t count) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size() && seen < count; ++seen)
        end += utf8Sequence(text.substr(end)).valid;
    return text.substr(0, end);
}

std::string bounded(std::string_view text, size_t limit) {
    const std::string_view kept = firstCharacters(text, limit);
    // The kept part is a prefix, so equal sizes mean nothing was cut. A limit of 0 turns "x" into
    // "…" but leaves an empty text empty.
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "…";
}

std::string printable(std::string_view text, size_t limit) {
    // Cutting comes first, so the limit counts characters of the input and not of the longer
    // escapes, and a cut never falls inside an escape.
    const std::string valid = validUTF8(bounded(text, limit));
    std::string out;
    out.reserve(valid.size());
    char escape[8];
    for (size_t i = 0; i < valid.size();) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        const size_t length = utf8Sequence(std::string_view(valid).substr(i)).length;
        // The code point of a two- or three-byte sequence, enough to tell
        // the C1 controls and the separators.
        const unsigned point = length == 2   ? (byte & 0x1Fu) << 6 | (valid[i + 1] & 0x3Fu)
                               : length == 3 ? (byte & 0x0Fu) << 12 | (valid[i + 1] & 0x3Fu) << 6 |
                                                   (valid[i + 2] & 0x3Fu)
                                             : byte;
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else if ((length == 2 && point >= 0x80 && point <= 0x9F) ||
                   (length == 3 && (point == 0x2028 || point == 0x2029))) {
            std::snprintf(escape, sizeof escape, "\\u%04x", point);
            out += escape;
        } else {
            out.append(valid, i, length);
        }
        i += length;
    }
    return out;
}

namespace {

// printable() text with the characters HTML gives a meaning written as
// references; `quotes` for attribute values, `bar` for Markdown cells.
std::string escaped(std::string_view text, bool quotes, bool bar) {
    std::string out;
    // Going byte by byte is enough, since the bytes of a multi-byte UTF-8 sequence are all 0x80 or
    // above and match no case. A single pass also keeps the "&" of a reference just written from
    // being escaped again.
    for (char c : printable(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += quotes ? "&quot;" : "\"";
            break;
        case '\'':
            out += quotes ? "&#39;" : "'";
            break;
        case '|':
            out += bar ? "\\|" : "|";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string markdownText(std::string_view text) {
    return escaped(text, false, false);
}

std::string markdownCell(std::string_view text) {
    return escaped(text, false, true);
}

std::string htmlText(std::string_view text) {
    return escaped(text, true, false);
}

} // namespace text
