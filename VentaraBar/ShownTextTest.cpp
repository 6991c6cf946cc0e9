/*
 * Checks shownText() with tables of named cases, each giving a UTF-8 input and the exact UTF-8
 * output. One table covers the length and where the cut falls, the other the characters turned
 * into blanks; SCOPED_TRACE puts the failing case's name into the message.
 */
#include "VentaraBar/ShownText.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string shown(const std::string& text, qsizetype limit = 200) {
    // Back to UTF-8, so that results compare directly with the string literals.
    return shownText(text, limit).toStdString();
}

std::string times(int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

} // namespace

TEST(ShownText, CutsBetweenWholeCharacters) {
    const std::string emoji = "\U0001F600";                  // two UTF-16 units
    const std::string accented = "e\u0301\u0323";            // a base and two marks
    const std::string family = "\U0001F469\u200D\U0001F4BB"; // joined by U+200D
    struct Case {
        const char* name;
        std::string text;
        qsizetype limit;
        std::string want;
    };
    // The limit counts user-perceived characters and the ellipsis takes one of them: "abcde" at 4
    // keeps three letters, while "abcd" fits whole. With 5000 marks on one base, the head is cut
    // at 3201 code points before the first character ends, so nothing but the ellipsis is left.
    const Case cases[] = {
        {"short", "asleep", 200, "asleep"},
        {"empty", "", 200, ""},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"one over the limit", "abcde", 4, "abc\u2026"},
        {"a pair of units counts once", "abc" + emoji, 4, "abc" + emoji},
        {"a pair at the cut stays whole", times(198, "a") + emoji + times(10, "b"), 200,
         times(198, "a") + emoji + "\u2026"},
        {"a pair just past the cut goes whole", "ab" + emoji + "cd", 3, "ab\u2026"},
        {"marks stay with their base", "ab" + accented + "x", 4, "ab" + accented + "x"},
        {"marks go with their base", "ab" + accented + "xy", 4, "ab" + accented + "\u2026"},
        {"marks are not cut from their base", "a" + accented + "xy", 2, "a\u2026"},
        {"a joined emoji is one character", family + family + "z", 3, family + family + "z"},
        {"a long text", std::string(1 << 20, 'x'), 200, std::string(199, 'x') + "\u2026"},
        {"a character with marks without end is dropped whole", "a" + times(5000, "\u0301"), 200,
         "\u2026"},
        {"invalid UTF-8", "bad \xFF byte", 200, "bad \uFFFD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.text, c.limit), c.want);
    }
}

TEST(ShownText, ShowsLineAndDirectionControlsAsBlanks) {
    struct Case {
        const char* name;
        std::string text, want;
    };
    // Each control becomes one blank and the printable text around it stays: of the escape
    // sequence only the first character goes, and "[2J" is still shown.
    const Case cases[] = {
        {"C0", "a\nb\rc\td\x1b[2Je\x7f", "a b c d [2Je "},
        {"C1", "a\u0085b\u009bc", "a b c"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
        {"marks of direction", "a\u200Eb\u200Fc\u061Cd", "a b c d"},
        {"embeddings and overrides", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "a b c d e f"},
        {"isolates", "a\u2066b\u2067c\u2068d\u2069e", "a b c d e"},
        // Neighbours of those stay as they are: a no-break space, a joiner,
        // a hyphenation point, a degree sign.
        {"neighbours", "a\u00A0b\u200Dc\u2027d\u00B0", "a\u00A0b\u200Dc\u2027d\u00B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.text), c.want);
    }
}
