#include "FanCore/Text/Printable.h"

#include <gtest/gtest.h>

TEST(PrintableText, WritesOutWhatCouldBreakALineOrATerminal) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Safari", "Safari"},
        {"Café Ünïcode ✓", "Café Ünïcode ✓"},
        {"two\nlines", "two\\x0Alines"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"tab\there\r", "tab\\x09here\\x0D"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B csi \xC2\xA0nbsp", "c1 \\u009B csi \xC2\xA0nbsp"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x9C", "cut \xEF\xBF\xBD"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"a|b \"q\"", "a|b \"q\""},
    };
    for (auto [in, want] : cases)
        EXPECT_EQ(text::printable(in), want) << in;
}

TEST(PrintableText, MarkdownCellKeepsItsColumns) {
    EXPECT_EQ(text::markdownCell("a|b|"), "a\\|b\\|");
    EXPECT_EQ(text::markdownCell("x\n| y"), "x\\x0A\\| y");
    EXPECT_EQ(text::markdownCell("plain"), "plain");
}
