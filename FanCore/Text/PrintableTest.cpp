/*
 * Checks the text functions from the cut outward: where firstCharacters and bounded may cut, which
 * characters printable turns into escapes, and what the Markdown and HTML forms add on top. Inputs
 * are mostly hostile or broken on purpose, with forged log lines, terminal sequences, invalid
 * UTF-8 and markup, and the expected texts are written out in full.
 */
#include "FanCore/Text/Printable.h"

#include <gtest/gtest.h>
#include <string>

TEST(Printable, CutsAtCharactersAndMarksTheCut) {
    struct Case {
        std::string text;
        size_t limit;
        std::string first, bounded;
    };
    // "é€😀" is 2 + 3 + 4 = 9 bytes but three characters, so a limit taken as bytes would fail
    // here. In the last case the two bytes E2 82 count once, and "z" is the third character and is
    // cut.
    const Case cases[] = {
        {"abc", 3, "abc", "abc"},
        {"abcd", 3, "abc", "abc…"},
        {"", 0, "", ""},
        {"x", 0, "", "…"},
        // Three characters of two, three and four bytes: never split.
        {"é€😀z", 3, "é€😀", "é€😀…"},
        {"é€😀", 2, "é€", "é€…"},
        // A broken sequence is one character, as validUTF8 makes one of it.
        {"a\xE2\x82z", 2, "a\xE2\x82", "a\xE2\x82…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::firstCharacters(c.text, c.limit), c.first);
        EXPECT_EQ(text::bounded(c.text, c.limit), c.bounded);
    }
}

TEST(Printable, EscapesEverythingThatCouldForgeALineOrDriveTheTerminal) {
    struct Case {
        std::string text, want;
    };
    // "back\\nslash" holds a real backslash before an "n"; doubling it keeps it apart from the
    // escape of a newline. The NUL case needs its explicit length of 7, or the string would end at
    // "nul".
    const Case cases[] = {
        {"custom curve \"50:0\" is invalid; running balanced",
         "custom curve \"50:0\" is invalid; running balanced"},
        {"x\n2025-01-01 00:00:00  stopped: fans handed back to macOS",
         "x\\n2025-01-01 00:00:00  stopped: fans handed back to macOS"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"back\\nslash", "back\\\\nslash"},
        // C1 controls and the Unicode line and paragraph separators.
        {"\xC2\x85\xC2\x9B\xE2\x80\xA8\xE2\x80\xA9", "\\u0085\\u009b\\u2028\\u2029"},
        // The ends of the C1 range.
        {"\xC2\x80|\xC2\x9F", "\\u0080|\\u009f"},
        // Characters next to them stay as they are.
        {"\xC2\xA0\xE2\x80\xA7°C", "\xC2\xA0\xE2\x80\xA7°C"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    // The limit of 100 is longer than these inputs, so only the escaping shows.
    for (const Case& c : cases)
        EXPECT_EQ(text::printable(c.text, 100), c.want) << c.text;
}

TEST(Printable, BoundsBeforeEscaping) {
    const std::string flood(64 * 1024, '\n');
    // Three newlines are kept and become six characters, so the limit applies before the escapes
    // lengthen the text.
    EXPECT_EQ(text::printable(flood, 3), "\\n\\n\\n…");
}

TEST(Printable, MarkdownCellKeepsItsColumns) {
    EXPECT_EQ(text::markdownCell("a|b|"), "a\\|b\\|");
    EXPECT_EQ(text::markdownCell("x\n| y"), "x\\n\\| y");
    EXPECT_EQ(text::markdownCell("plain"), "plain");
    // The bar is escaped with a backslash while the angle brackets become references; the quote
    // mark stays, as the Markdown forms leave quotes alone.
    EXPECT_EQ(text::markdownCell("<svg onload=alert(1)>|\"><img src=x>"),
              "&lt;svg onload=alert(1)&gt;\\|\"&gt;&lt;img src=x&gt;");
    const std::string longName(300, 'n');
    EXPECT_EQ(text::markdownCell(longName), longName); // never cut
}

TEST(Printable, MarkdownTextCannotOpenAnElementOrAReference) {
    EXPECT_EQ(text::markdownText("<b>A&B's \"x\" | y</b>\n"),
              "&lt;b&gt;A&amp;B's \"x\" | y&lt;/b&gt;\\n");
    // The "&" of an existing reference is escaped as well, so a viewer shows the four characters
    // "&lt;" and not "<".
    EXPECT_EQ(text::markdownText("&lt;"), "&amp;lt;");
}

TEST(Printable, HtmlTextCannotOpenAnElementOrLeaveAnAttribute) {
    EXPECT_EQ(text::htmlText("<script>alert('x & \"y\"')</script>"),
              "&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;");
    EXPECT_EQ(text::htmlText("Mac17,9 °C\n"), "Mac17,9 °C\\n");
    EXPECT_EQ(text::htmlText("&amp;"), "&amp;amp;"); // a reference in the text stays text
}
