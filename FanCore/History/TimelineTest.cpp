/*
 * Checks how a timeline sorts records into the whole seconds of its window and what it derives
 * from them. Each test builds one from a start and an end, feeds it fixture records placed
 * relative to t0, then queries it. A second without a reading must stay absent and must not pull a
 * mean toward zero.
 */
#include "FanCore/History/Timeline.h"

#include "FanCore/History/HistoryFixture.h"

#include <gtest/gtest.h>

namespace History {
namespace {

using fixture::record;
using fixture::Second;
using fixture::t0;

Instant at(double seconds) {
    return text::fromEpochSeconds(t0 + seconds);
}

// Ten seconds from t0 with the chip at 50 + k °C in second k, seconds 4 and
// 5 missing.
Timeline tenSeconds() {
    Timeline t(at(0), at(10));
    for (int k = 0; k < 10; ++k) {
        if (k == 4 || k == 5) continue;
        // The quarter-second offset puts each record inside second k rather than on its edge.
        t.add(record({.at = k + 0.25, .temp = 50.0 + k, .busy = 10.0 * k}));
    }
    return t;
}

TEST(Timeline, BucketMeansLeaveGapsEmpty) {
    const Timeline t = tenSeconds();
    EXPECT_EQ(t.seconds(), 10u);
    EXPECT_EQ(t.logged(), 8u);
    // Ten seconds in five buckets pair up: seconds 0 and 1 give (50 + 51) / 2 = 50.5, while the
    // missing 4 and 5 leave the third bucket absent.
    const std::vector<std::optional<double>> temps = {50.5, 52.5, std::nullopt, 56.5, 58.5};
    EXPECT_EQ(t.buckets(Quantity::temp, 5), temps);
    // Three buckets of 3, 3 and 4 seconds.
    const std::vector<std::optional<double>> busy = {10, 30, 75};
    // The middle bucket has only second 3, hence 30; the last averages 60, 70, 80 and 90 to 75.
    EXPECT_EQ(t.buckets(Quantity::busy, 3), busy);
    // Fans at 0 % and 50 % of their ranges: 25 % each second that is there.
    EXPECT_EQ(t.at(Quantity::fans, 0), 25);
    EXPECT_EQ(t.at(Quantity::fans, 4), std::nullopt);
}

TEST(Timeline, RangesOverTheSecondsThatHaveAReading) {
    const Timeline t = tenSeconds();
    // The middle value is the mean of the eight readings, 436 / 8 = 54.5.
    EXPECT_EQ(t.range(Quantity::temp), (Range{50, 54.5, 59}));
    EXPECT_EQ(t.range(Quantity::fans), (Range{25, 25, 25}));
    // No second has the GPU.
    EXPECT_EQ(t.range(Quantity::gpu), std::nullopt);
}

TEST(Timeline, RecordsOutsideTheWindowAreLeftOutAndTheLaterOfOneSecondStays) {
    Timeline t(at(0), at(3));
    t.add(record({.at = -0.5, .temp = 99}));
    // The window's end is exclusive, so a record at exactly second 3 is dropped.
    t.add(record({.at = 3, .temp = 99}));
    t.add(record({.at = 1.2, .temp = 70}));
    t.add(record({.at = 1.7, .temp = 71}));
    // A record without a temperature still counts as logged.
    t.add(record({.at = 2, .temp = std::nullopt}));
    EXPECT_EQ(t.logged(), 2u);
    EXPECT_EQ(t.at(Quantity::temp, 1), 71);
    EXPECT_EQ(t.at(Quantity::temp, 2), std::nullopt);
    EXPECT_EQ(t.range(Quantity::temp), (Range{71, 71, 71}));
}

TEST(Timeline, HottestStretch) {
    struct Case {
        std::string name;
        std::vector<std::pair<int, double>> temps; // second, °C
        size_t length;
        std::optional<std::pair<int, double>> from; // first second, mean
    };
    // In the first case, starts 6 to 10 all cover the readings 80, 90 and 80, so expecting 6 also
    // settles that the earliest of equal stretches wins.
    const Case cases[] = {
        {"the hottest of ten seconds in a window of thirty",
         {{0, 60}, {5, 70}, {10, 80}, {12, 90}, {15, 80}, {20, 60}, {29, 60}},
         10,
         std::pair{6, 250.0 / 3}},
        {"a lone hot second beside a gap does not win over a full stretch",
         {{0, 70}, {1, 70}, {2, 70}, {3, 70}, {9, 95}},
         4,
         std::pair{0, 70.0}},
        {"a window shorter than the stretch is the stretch",
         {{0, 50}, {2, 60}},
         600,
         std::pair{0, 55.0}},
        {"no temperature, no stretch", {}, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name picks the window, 3 or 30 seconds, so renaming a case can change what it
        // tests.
        Timeline t(at(0), at(c.name.find("shorter") != std::string::npos ? 3 : 30));
        for (const auto& [second, temp] : c.temps)
            t.add(record({.at = double(second), .temp = temp}));
        t.add(record({.at = 25.5, .temp = std::nullopt}));
        const auto hottest = t.hottest(c.length);
        if (!c.from) {
            EXPECT_EQ(hottest, std::nullopt);
            continue;
        }
        ASSERT_TRUE(hottest);
        EXPECT_EQ(text::epochSeconds(hottest->from), t0 + c.from->first);
        EXPECT_EQ(text::epochSeconds(hottest->to) - text::epochSeconds(hottest->from),
                  double(std::min<size_t>(c.length, t.seconds())));
        EXPECT_DOUBLE_EQ(hottest->meanTemp, c.from->second);
    }
}

} // namespace
} // namespace History
