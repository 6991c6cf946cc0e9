/*
 * Checks how instants become text and are read back, in UTC, in local time and as epoch seconds.
 * Literal strings and epoch numbers anchor the round trips, so an error shared by writer and
 * parser would still show. Local forms run inside inZone, which switches the time zone of the
 * whole process.
 */
#include "FanCore/Text/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs the body with the local time zone set to `zone`.
template <typename Body> void inZone(const char* zone, Body body) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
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
    // The fraction is cut off, not rounded: 9.75 s prints as 09.
    EXPECT_EQ(text::isoUTC(t), "2025-03-07T14:05:09Z");
    inZone("UTC0", [&] {
        EXPECT_EQ(text::localDateTime(t), "2025-03-07 14:05:09");
        EXPECT_EQ(text::localDay(t), "2025-03-07");
        EXPECT_EQ(text::localTime(t), "14:05:09");
    });
    // POSIX offsets count westward, so EST5 is UTC less five hours.
    inZone("EST5", [&] { EXPECT_EQ(text::localDateTime(t), "2025-03-07 09:05:09"); });
}

TEST(TimeText, EpochSecondsRoundTripExactly) {
    const double seconds = 1700000000.123456789;
    EXPECT_EQ(text::epochSeconds(text::fromEpochSeconds(seconds)), seconds);
    EXPECT_NEAR(text::epochSeconds(text::now()), double(std::time(nullptr)), 2.0);
}

TEST(TimeText, ReadsBackTheISOForm) {
    const Instant t = text::fromEpochSeconds(1741356309);
    EXPECT_EQ(text::fromIsoUTC("2025-03-07T13:05:09Z"), t - std::chrono::hours(1));
    EXPECT_EQ(text::fromIsoUTC(text::isoUTC(t)), t);
    // 1709251199 is one second before March 2024, so this needs the leap day.
    EXPECT_EQ(text::fromIsoUTC("2024-02-29T23:59:59Z"), text::fromEpochSeconds(1709251199));
    EXPECT_EQ(text::fromIsoUTC("1970-01-01T00:00:00Z"), text::fromEpochSeconds(0));
    for (const char* bad : {"2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-00T00:00:00Z",
                            "2025-03-07T24:00:00Z", "2025-03-07T13:60:09Z", "2025-03-07T13:05:60Z",
                            "2025-03-07 13:05:09Z", "2025-03-07T13:05:09", "2025-03-07T13:05:09z",
                            "2025-03-07T13:05:09.5Z", "+025-03-07T13:05:09Z", "25-03-07T13:05:09Z",
                            "2025-03-07T13:05:09+00:00", ""}) {
        EXPECT_EQ(text::fromIsoUTC(bad), std::nullopt) << bad;
    }
}
