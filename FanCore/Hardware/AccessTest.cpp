/*
 * Pins the table of tested profiles and the decisions made from it, including the full wording of
 * each read-only reason. The decision tests run live values against either the real table or a
 * small local one, and the last test covers the accessors and equality.
 */
#include "FanCore/Hardware/Access.h"

#include "FanCore/Hardware/KnownHardware.h"

#include <gtest/gtest.h>

namespace {

TEST(KnownHardware, TestedProfiles) {
    EXPECT_EQ(KnownHardware::profiles(),
              (std::vector<HardwareProfile>{
                  {"Mac17,9", "md", false, 2, {2317, 2317}, {7826, 7826}, 65},
                  {"Mac18,5", "md", false, 1, {1000}, {4900}, 48},
              }));
}

TEST(Access, Decide) {
    // The control rows below rely on the table order: known[0] is Mac17,9 and known[1] is Mac18,5.
    const auto& known = KnownHardware::profiles();
    struct Case {
        const char* model;
        int fans;
        const char* modeKeyCase;
        Access access;
    };
    // Rows with two mismatches fix the order of the rules: an unknown model with -1 fans reports
    // the fans, and Mac17,9 with 3 fans and Md reports the count rather than the key. The
    // lower-case mac17,9 shows that models are compared exactly.
    const Case cases[] = {
        {"Mac17,9", 0, "md", Access::readOnly("no fans found on Mac17,9")},
        {"Mac14,2", -1, "Md", Access::readOnly("no fans found on Mac14,2")},
        {"", 0, "Md", Access::readOnly("no fans found on ")},
        {"Mac14,2", 2, "Md",
         Access::readOnly("Mac14,2 has no tested fan profile yet; macOS keeps the fans (run "
                          "`ventara profile` and add it)")},
        {"mac17,9", 2, "md",
         Access::readOnly("mac17,9 has no tested fan profile yet; macOS keeps the fans (run "
                          "`ventara profile` and add it)")},
        {"Mac17,9", 1, "md", Access::readOnly("Mac17,9: profile has 2 fans, this Mac reports 1")},
        {"Mac17,9", 3, "Md", Access::readOnly("Mac17,9: profile has 2 fans, this Mac reports 3")},
        {"Mac17,9", 2, "Md",
         Access::readOnly("Mac17,9: profile mode key F0md, this Mac uses F0Md")},
        {"Mac18,5", 1, "md", Access::control(known[1])},
        {"Mac17,9", 2, "md", Access::control(known[0])},
    };
    for (const auto& c : cases) {
        const Access access = Access::decide(c.model, c.fans, c.modeKeyCase, known);
        // A failing row prints the reason it got, or the word control when there is none.
        EXPECT_EQ(access, c.access) << c.model << " " << c.fans << " " << c.modeKeyCase << ": "
                                    << access.reason().value_or("control");
    }
}

TEST(Access, FirstMatchingProfileCounts) {
    // Both entries share a model. Two live fans would fit the second, but the first one found
    // decides, so the count mismatch is reported.
    const std::vector<HardwareProfile> known{
        {"Mac15,1", "Md", true, 1, {1200}, {6000}, 30},
        {"Mac15,1", "Md", true, 2, {1200, 1200}, {6000, 6000}, 30},
    };
    EXPECT_EQ(Access::decide("Mac15,1", 2, "Md", known),
              Access::readOnly("Mac15,1: profile has 1 fans, this Mac reports 2"));
    // An empty table makes every model with fans unknown.
    EXPECT_EQ(Access::decide("Mac15,1", 1, "Md", {}),
              Access::readOnly("Mac15,1 has no tested fan profile yet; macOS keeps the fans (run "
                               "`ventara profile` and add it)"));
}

TEST(Access, ReasonCanWriteAndEquality) {
    const Access control = Access::control(KnownHardware::profiles()[0]);
    const Access readOnly = Access::readOnly("no fans found on Mac17,9");
    EXPECT_TRUE(control.canWrite());
    EXPECT_EQ(control.reason(), std::nullopt);
    EXPECT_EQ(control.profile(), KnownHardware::profiles()[0]);
    EXPECT_FALSE(readOnly.canWrite());
    EXPECT_EQ(readOnly.reason(), "no fans found on Mac17,9");
    EXPECT_EQ(readOnly.profile(), std::nullopt);

    EXPECT_EQ(control, Access::control(KnownHardware::profiles()[0]));
    EXPECT_NE(control, Access::control(KnownHardware::profiles()[1]));
    // Two read-only values are equal only when their reasons match.
    EXPECT_NE(readOnly, Access::readOnly("no fans found on Mac18,5"));
    EXPECT_NE(control, readOnly);
}

} // namespace
