#include "VentaraBar/ShownText.h"

#include "FanCore/Text/Printable.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace {

/// A character can carry marks without end; past this many code units it is
/// cut with the rest, so that a crafted note cannot make the label slow.
constexpr qsizetype unitsPerCharacter = 16;

/// Characters that break a line or change the direction of what follows.
bool isLayoutControl(char16_t c) {
    return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' ||
           (c >= u'\u2028' && c <= u'\u202E') || (c >= u'\u2066' && c <= u'\u2069');
}

} // namespace

QString shownText(std::string_view utf8, qsizetype limit) {
    // Only the head of a long text is decoded: no more code points than the
    // limit allows code units, and one more to tell that something follows.
    const qsizetype units = limit * unitsPerCharacter;
    const std::string_view head = text::firstCharacters(utf8, size_t(units) + 1);
    const bool whole = head.size() == utf8.size();
    QString out = QString::fromUtf8(head.data(), qsizetype(head.size()));
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control || isLayoutControl(c.unicode())) c = u' ';
    }

    // Where each of the first characters ends, up to one past the limit; the
    // end of a head that was cut is no end of a character.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, out);
    std::vector<qsizetype> ends;
    for (qsizetype end = characters.toNextBoundary(); end > 0 && qsizetype(ends.size()) <= limit;
         end = characters.toNextBoundary()) {
        if (end > units || (end == out.size() && !whole)) break;
        ends.push_back(end);
    }
    if (whole && qsizetype(ends.size()) <= limit &&
        (ends.empty() ? out.isEmpty() : ends.back() == out.size()))
        return out;
    // One character fewer than the limit leaves room for the ellipsis.
    const qsizetype kept = std::min(qsizetype(ends.size()), std::max(limit - 1, qsizetype(0)));
    return out.left(kept == 0 ? 0 : ends[size_t(kept - 1)]) + u'\u2026';
}
