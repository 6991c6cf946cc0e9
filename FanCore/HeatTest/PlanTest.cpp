/*
 * Checks the run plan and its random generator against a second, independent implementation of the
 * same algorithm. One helper builds a 128-bit product from 32-bit halves, the bounded draw uses
 * its two words, and the shuffle uses that draw, so the tests can compare results without sharing
 * arithmetic with the code under test. Other tests pin fixed outputs, so a mistake made in both
 * implementations would still show.
 */
#include "FanCore/HeatTest/Plan.h"

#include "FanCore/HeatTest/SplitMix.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// A second reading of the draw, written without a 128-bit type: the product
// from 32-bit halves, as a machine without one would compute it.
struct Product {
    uint64_t hi, lo;
};
// Schoolbook multiplication in base 2^32. The sum in middle adds three values below 2^32, so it
// cannot overflow, and its upper half is the carry into hi. With a = b = 2^32 + 1 the four partial
// products are 1, middle is 2, and the result is hi = 1, lo = 2^33 + 1.
Product multiply(uint64_t a, uint64_t b) {
    const uint64_t aLo = a & 0xFFFFFFFF, aHi = a >> 32, bLo = b & 0xFFFFFFFF, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFF) + (hl & 0xFFFFFFFF);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & 0xFFFFFFFF)};
}

uint64_t drawBelow(SplitMix& random, uint64_t k) {
    Product p = multiply(random.next(), k);
    // The threshold t is below k, so a low word of at least k is accepted without paying for the
    // division.
    if (p.lo < k) {
        // In 64 bits ~k + 1 is 2^64 - k, so t is 2^64 mod k. Redrawing low words below t leaves
        // each result equally likely: for k = 3, t is 1 and just the low word 0 is redrawn.
        const uint64_t t = (~k + 1) % k;
        while (p.lo < t)
            p = multiply(random.next(), k);
    }
    return p.hi;
}

// The shuffle as the algorithm reads: for each position, swap in one of the
// elements from there on.
template <typename T> void shuffle(std::vector<T>& list, uint64_t seed) {
    SplitMix random(seed);
    // The size is tested first, since size() - 2 would wrap around for a list of zero or one
    // element.
    for (size_t j = 0; list.size() > 1 && j <= list.size() - 2; ++j) {
        const uint64_t r = drawBelow(random, list.size() - j);
        if (r) std::swap(list[j], list[j + r]);
    }
}

std::vector<Mode> modesOf(const std::vector<RunSpec>& runs) {
    std::vector<Mode> out;
    for (const auto& r : runs)
        out.push_back(r.mode);
    return out;
}

const std::vector<Mode> fourModes = {Mode::quiet, Mode::balanced, Mode::performance, Mode::max};

} // namespace

TEST(SplitMix, PublishedSequence) {
    SplitMix random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFu);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4u);
    EXPECT_EQ(SplitMix(42).state, 42u);
}

TEST(SplitMix, DrawsAsTheSecondReadingDoes) {
    // Bounds from tiny to just above 2^63, where half the draws are rejected.
    const uint64_t bounds[] = {
        1, 2, 3, 7, 1000, 0xFFFFFFFFu, 0x100000001u, (1ull << 63) + 1, 0xFFFFFFFFFFFFFFFFu};
    SplitMix a(1234), b(1234);
    for (int round = 0; round < 50; ++round) {
        for (uint64_t bound : bounds) {
            const uint64_t r = a.below(bound);
            EXPECT_LT(r, bound);
            EXPECT_EQ(r, drawBelow(b, bound)) << bound;
        }
    }
    // Equal end states show that both sides also consumed the same number of draws, rejected ones
    // included.
    EXPECT_EQ(a.state, b.state);
}

// From quiet, balanced, performance, max, the expected order corresponds to offsets 2 of 4, 2 of 3
// and 1 of 2: performance moves to the front, then max to second place, then balanced to third.
TEST(Plan, ShuffledOrderOfTheExample) {
    const auto runs = HeatTest::plan({"cpu"}, fourModes, {0}, 1, 1);
    EXPECT_EQ(modesOf(runs),
              (std::vector<Mode>{Mode::performance, Mode::max, Mode::balanced, Mode::quiet}));
    for (const auto& r : runs) {
        EXPECT_EQ(r.workload, "cpu");
        EXPECT_EQ(r.floor, 0);
        EXPECT_EQ(r.rep, 1);
    }
}

TEST(Plan, SameOrderAsTheSecondReadingOnOtherSeeds) {
    // The second "cpu" makes some specs equal, so a plan that dropped duplicates would come out
    // too short.
    const std::vector<std::string> workloads = {"cpu", "half", "mem", "cpu"};
    const std::vector<double> floors = {0, 30, 55.5};
    for (uint64_t seed : {uint64_t{2}, uint64_t{1741352709}, ~uint64_t{0}}) {
        std::vector<RunSpec> expected;
        for (int rep = 1; rep <= 3; ++rep) {
            for (const auto& w : workloads) {
                for (Mode m : {Mode::automatic, Mode::quiet, Mode::max}) {
                    if (m == Mode::automatic) {
                        expected.push_back({w, m, 0, rep});
                        continue;
                    }
                    for (double f : floors)
                        expected.push_back({w, m, f, rep});
                }
            }
        }
        shuffle(expected, seed);
        EXPECT_EQ(
            HeatTest::plan(workloads, {Mode::automatic, Mode::quiet, Mode::max}, floors, 3, seed),
            expected)
            << seed;
    }
}

TEST(Plan, AutoRunsOnlyAtFloorZeroAndRepeatsAtLeastOnce) {
    auto count = [](const std::vector<RunSpec>& runs, Mode mode, double floor, int rep) {
        return std::count(runs.begin(), runs.end(), RunSpec{"cpu", mode, floor, rep});
    };
    const auto twice = HeatTest::plan({"cpu"}, {Mode::automatic, Mode::balanced}, {0, 30}, 2, 9);
    // Each repeat has one automatic run and two balanced ones, so two repeats give 6. Asking for 0
    // repeats below is raised to one and gives 3.
    ASSERT_EQ(twice.size(), 6u);
    for (int rep : {1, 2}) {
        EXPECT_EQ(count(twice, Mode::automatic, 0, rep), 1);
        EXPECT_EQ(count(twice, Mode::balanced, 0, rep), 1);
        EXPECT_EQ(count(twice, Mode::balanced, 30, rep), 1);
    }
    EXPECT_EQ(HeatTest::plan({"cpu"}, {Mode::automatic, Mode::balanced}, {0, 30}, 0, 9).size(), 3u);
    EXPECT_EQ(HeatTest::plan({"cpu"}, {Mode::max}, {0}, 1, 9),
              (std::vector<RunSpec>{{"cpu", Mode::max, 0, 1}}));
    EXPECT_TRUE(HeatTest::plan({}, fourModes, {0}, 3, 9).empty());
    // The same inputs and seed, the same order.
    EXPECT_EQ(HeatTest::plan({"cpu", "mem"}, fourModes, {0, 30}, 3, 77),
              HeatTest::plan({"cpu", "mem"}, fourModes, {0, 30}, 3, 77));
}
