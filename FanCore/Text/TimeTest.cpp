#include "FanCore/Text/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs the body with the local time zone set to `zone`.
template <typename Body> void inZone(const char* zone, Body body) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", zone, 1);
    tzset();
    body();
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace

TEST(TimeText, LocalAndUTCForms) {
    const Instant t = text::fromEpochSeconds(1741356309.75); // 2025-03-07 14:05:09.75 UTC
    EXPECT_EQ(text::isoUTC(t), "2025-03-07T14:05:09Z");
    inZone("UTC0", [&] {
        EXPECT_EQ(text::localDateTime(t), "2025-03-07 14:05:09");
        EXPECT_EQ(text::localDay(t), "2025-03-07");
        EXPECT_EQ(text::localTime(t), "14:05:09");
    });
    inZone("EST5", [&] { EXPECT_EQ(text::localDateTime(t), "2025-03-07 09:05:09"); });
}

TEST(TimeText, EpochSecondsRoundTripExactly) {
    const double seconds = 1700000000.123456789;
    EXPECT_EQ(text::epochSeconds(text::fromEpochSeconds(seconds)), seconds);
    EXPECT_NEAR(text::epochSeconds(text::now()), double(std::time(nullptr)), 2.0);
}
