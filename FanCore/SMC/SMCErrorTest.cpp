/*
 * Checks the exact texts, since programs show them unchanged, and the fields carried beside them.
 * The write cases in the table pass asRoot explicitly, so they give the same result for any user;
 * the last test covers the default.
 */
#include "FanCore/SMC/SMCError.h"

#include "FanCore/Platform/Machine.h"

#include <gtest/gtest.h>

namespace {

TEST(SMCError, Texts) {
    struct Case {
        SMCError error;
        SMCError::Kind kind;
        const char* text;
    };
    // Codes print as signed numbers: 0xE00002C7 is 3758097095, and less 4294967296 that is
    // -536870201.
    const Case cases[] = {
        {SMCError::open(-1), SMCError::Kind::open, "cannot open AppleSMC (code -1)"},
        {SMCError::open(int32_t(0xE00002C7)), SMCError::Kind::open,
         "cannot open AppleSMC (code -536870201)"},
        {SMCError::read("F0Ac", 132), SMCError::Kind::read, "cannot read SMC key F0Ac (code 132)"},
        {SMCError::write("F0Md", -2, true), SMCError::Kind::write,
         "cannot write SMC key F0Md (code -2)"},
        {SMCError::write("F0Md", 134, false), SMCError::Kind::write,
         "cannot write SMC key F0Md (code 134); run with sudo"},
        {SMCError::type("F0Ac", "flt"), SMCError::Kind::type,
         "SMC key F0Ac has unexpected type flt"},
        {SMCError::type("Ftst", "ui16"), SMCError::Kind::type,
         "SMC key Ftst has unexpected type ui16"},
    };
    for (const auto& c : cases) {
        // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    }
}

TEST(SMCError, CarriesWhatItsTextNeeds) {
    const SMCError read = SMCError::read("TC0P", 132);
    EXPECT_EQ(read.key(), "TC0P");
    EXPECT_EQ(read.code(), 132);
    const SMCError type = SMCError::type("F0Ac", "ui16");
    EXPECT_EQ(type.key(), "F0Ac");
    EXPECT_EQ(type.typeText(), "ui16");
    EXPECT_EQ(SMCError::open(-1).code(), -1);
}

TEST(SMCError, WriteHintFollowsTheRealUser) {
    // The omitted argument is evaluated at this call, so the expected text is chosen by the same
    // function and holds with or without root.
    const std::string text = SMCError::write("F0Tg", 134).what();
    EXPECT_EQ(text, platform::realUserIsRoot()
                        ? "cannot write SMC key F0Tg (code 134)"
                        : "cannot write SMC key F0Tg (code 134); run with sudo");
}

} // namespace
