/*
 * Checks the joined paths and the fixed names against literal text, so that a changed folder name
 * or label, by which programs find each other's files, fails here.
 */
#include "FanCore/Shared/Ventara.h"

#include <gtest/gtest.h>

TEST(VentaraPaths, JoinTheHomeUnchanged) {
    struct Case {
        std::string home, support, tests, settings, legacy;
    };
    // The second home ends in a slash, and the doubled slash in "/Users/bo//Library" is the
    // expected result, not a slip.
    const Case cases[] = {
        {"/Users/ann", "/Users/ann/Library/Application Support/Ventara",
         "/Users/ann/Library/Application Support/Ventara/tests",
         "/Users/ann/Library/Application Support/Ventara/settings.json",
         "/Users/ann/Library/Application Support/tolvane"},
        {"/Users/bo/", "/Users/bo//Library/Application Support/Ventara",
         "/Users/bo//Library/Application Support/Ventara/tests",
         "/Users/bo//Library/Application Support/Ventara/settings.json",
         "/Users/bo//Library/Application Support/tolvane"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ventara::supportDir(c.home), c.support);
        EXPECT_EQ(Ventara::testsDir(c.home), c.tests);
        EXPECT_EQ(Ventara::settingsPath(c.home), c.settings);
        // The global function must give the same text as the one in the namespace, to which it
        // forwards.
        EXPECT_EQ(settingsPath(c.home), c.settings);
        EXPECT_EQ(Ventara::Legacy::supportDir(c.home), c.legacy);
    }
}

TEST(VentaraPaths, Constants) {
    EXPECT_EQ(Ventara::name, "Ventara");
    EXPECT_EQ(Ventara::label, "com.corvenal.ventara");
    EXPECT_EQ(Ventara::statusPath, "/var/run/ventara.json");
    EXPECT_EQ(Ventara::logDir, "/var/log/ventara");
    EXPECT_EQ(Ventara::Legacy::label, "com.corvenal.tolvane");
}
