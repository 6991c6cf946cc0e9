/*
 * Feeds small hand-made sample lists to the ranking and compares the results with means and shares
 * worked out by hand, then checks the Markdown table made from such entries. Entries are compared
 * with exact equality, so the expected literals only match because the ranking rounds its figures.
 * The streaming sums and the list function are also held against each other, since both must give
 * the same ranking.
 */
#include "FanCore/HeatTest/AppRanking.h"

#include "FanCore/HeatTest/Report.h"

#include <gtest/gtest.h>

using HeatTest::RankedApp;

namespace {

TestSample with(std::vector<AppHeat> apps) {
    return TestSample{.phase = "load", .apps = std::move(apps)};
}

} // namespace

// Samples without programs still count in the divisor: A has 4 W over four samples, so 1.0 W, and
// 40 % over four, so 10 %.
TEST(RankApps, MeansOverEverySampleAndShares) {
    // A draws 2 W in two of four samples and nothing else draws.
    const std::vector<TestSample> samples = {with({{"A", 2, 10}}), with({}), with({{"A", 2, 30}}),
                                             with({})};
    EXPECT_EQ(HeatTest::rankApps(samples, 10), (std::vector<RankedApp>{{"A", 1.0, 10.0, 100.0}}));

    // D and E both round to 0.00 W, so D stays ahead only because it came first. D's share, 0.004
    // of 8.009 W, is 0.0499 % and rounds to 0.0.
    const std::vector<TestSample> three = {
        with({{"B", 1.005, 1}, {"C", 3, 50}}),
        with({{"C", 3, 50}, {"B", 1, 0}, {"D", 0.004, 0.04}}),
        with({{"E", 0, 0}}),
    };
    // B: 2.005 / 3 = 0.668…; C: 2 W, 33.3 % CPU; shares of 8.009 W.
    EXPECT_EQ(HeatTest::rankApps(three, 10), (std::vector<RankedApp>{{"C", 2.0, 33.3, 74.9},
                                                                     {"B", 0.67, 0.3, 25.0},
                                                                     {"D", 0.0, 0.0, 0.0},
                                                                     {"E", 0.0, 0.0, 0.0}}));
    EXPECT_EQ(HeatTest::rankApps(three, 1).size(), 1u);
    EXPECT_TRUE(HeatTest::rankApps(three, 0).empty());
}

// All three have a mean of 0.5 W. The names are out of alphabetical order, so sorting ties by name
// would fail here.
TEST(RankApps, EqualWattsKeepTheOrderTheyCameIn) {
    const std::vector<TestSample> samples = {with({{"z", 1, 0}, {"a", 1, 0}}), with({{"m", 1, 0}})};
    const auto ranked = HeatTest::rankApps(samples, 3);
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].name, "z");
    EXPECT_EQ(ranked[1].name, "a");
    EXPECT_EQ(ranked[2].name, "m");
}

TEST(RankApps, NoProgramsOrNoSamples) {
    EXPECT_TRUE(HeatTest::rankApps({with({}), with({})}, 3).empty());
    EXPECT_TRUE(HeatTest::rankApps({}, 3).empty());
    // A total of zero watts is taken as 1e-9, so shares stay finite.
    EXPECT_EQ(HeatTest::rankApps({with({{"idle", 0, 5}})}, 3),
              (std::vector<RankedApp>{{"idle", 0.0, 5.0, 0.0}}));
}

// The first sample goes in by the two-step calls, the second by add(). There y moves from second
// place to first, so its old position no longer finds it and the lookup by name has to.
TEST(RankApps, StreamingSumsEqualTheList) {
    const std::vector<TestSample> samples = {with({{"x", 0.1, 1}, {"y", 0.2, 2}}),
                                             with({{"y", 0.7, 3}})};
    HeatTest::AppHeatSums sums;
    sums.sample();
    sums.program("x", 0.1, 1);
    sums.program("y", 0.2, 2);
    sums.add({{"y", 0.7, 3}});
    EXPECT_EQ(sums.samples(), 2u);
    EXPECT_EQ(sums.ranked(10), HeatTest::rankApps(samples, 10));
}

TEST(AppTable, MarkdownRowsOrTheNoEnergyLine) {
    EXPECT_EQ(HeatTest::appTable({}), "No app energy seen (is the v3 daemon installed?).\n");
    // 12.25 and 0.125 are exact in binary and lie halfway between two outputs, so they print as
    // 12.2 and 0.12, the even last digit.
    EXPECT_EQ(HeatTest::appTable({{"Safari", 1.5, 12.25, 60}, {"kernel_task", 0.125, 3, 5.5}}),
              "| rank | app | mean W | mean CPU % | share of app energy % |\n"
              "|---|---|---|---|---|\n"
              "| 1 | Safari | 1.50 | 12.2 | 60.0 |\n"
              "| 2 | kernel_task | 0.12 | 3.0 | 5.5 |\n");
    // A name cannot add a column, a line or a terminal control to the table.
    EXPECT_EQ(HeatTest::appTable({{"a|b\n\x1B[2J", 1, 1, 100}}),
              "| rank | app | mean W | mean CPU % | share of app energy % |\n"
              "|---|---|---|---|---|\n"
              "| 1 | a\\|b\\n\\x1b[2J | 1.00 | 1.0 | 100.0 |\n");
}
