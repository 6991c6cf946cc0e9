/*
 * Tests the Markdown report from run results and samples through to the finished text. Two fixture
 * runs, one that started idle and one that started warm, are copied and altered by the tests to
 * reach the optional parts. One test compares the complete document, so any change to wording,
 * spacing or number format shows there; the others search for fragments and cover a single
 * condition each. Since the text is built from the summaries and rankings, these tests also depend
 * on how those are calculated.
 */
#include "FanCore/HeatTest/Report.h"

#include <gtest/gtest.h>

using HeatTest::Context;

namespace {

// The start time is the 2025-03-07T13:05:09Z of the expected text; the last two values are the
// seed and the seconds per run.
const Context context{text::fromEpochSeconds(1741352709), "Mac17,9", 22.5, 42, 60};

// Leaves timeToHeavy unset, which the run table shows as "never". The peak of 88.25 is exact in
// binary, so "%.1f" prints it as 88.2 in the run table, while the tables built from summaries show
// 88.3.
RunResult balanced() {
    return RunResult{.spec = {"cpu", Mode::balanced, 0, 1},
                     .start = text::fromEpochSeconds(1741352809),
                     .baseline = 41.3,
                     .idleWait = 20,
                     .idleReached = true,
                     .peak = 88.25,
                     .heatRate = 1.234,
                     .heavyPct = 0,
                     .meanRPM = 4217,
                     .maxRPM = 5020,
                     .opsPerSec = 812.6,
                     .slowdownPct = 1.5,
                     .slowdownTemp = 86.5,
                     .cooldown = 80.4,
                     .plugged = true};
}

// Leaves cooldown and slowdownTemp unset and did not reach idle, so it yields "> limit", the en
// dash and the warning. It does more work than balanced, 830.04 against 812.6, which is outside
// the 2 % tie, so only its heavy pressure of 12.5 % keeps it from being the best setting.
RunResult max() {
    return RunResult{.spec = {"cpu", Mode::max, 0, 1},
                     .start = text::fromEpochSeconds(1741353209),
                     .baseline = 45.1,
                     .idleWait = 300,
                     .idleReached = false,
                     .peak = 79.96,
                     .heatRate = 0.9,
                     .timeToHeavy = 41.7,
                     .heavyPct = 12.5,
                     .meanRPM = 7400,
                     .maxRPM = 7826,
                     .opsPerSec = 830.04,
                     .slowdownPct = 0,
                     .plugged = true};
}

TestSample sample(const char* phase, std::vector<AppHeat> apps) {
    return TestSample{.phase = phase, .temp = 50, .apps = std::move(apps)};
}

// Means are taken over all samples of the group, and a program absent from a sample counts as zero
// there. Apart from load, Safari gets (2 + 1) / 2 = 1.5 W and WindowServer 1 / 2 = 0.5 W, hence
// shares of 75 and 25 %. Under load, ventara gets 42 / 2 = 21 W and Safari 0.5 W, so ventara's
// share is 21 / 21.5, or 97.7 %.
const std::vector<TestSample> samples = {
    sample("idle", {{"Safari", 2, 12.4}, {"WindowServer", 1, 5}}),
    sample("cool", {{"Safari", 1, 13.6}}),
    sample("load", {{"ventara", 20, 790}, {"Safari", 1, 10}}),
    sample("load", {{"ventara", 22, 798}}),
};

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// The orders differ on purpose: the run table keeps balanced first, as passed in, while the
// settings table puts max first. WindowServer's 2.5 % CPU appears as 3 % in the warning, which
// rounds to whole numbers, and as 2.5 in the ranking.
TEST(Report, EveryBlockInOrder) {
    EXPECT_EQ(
        HeatTest::report({balanced(), max()}, samples, context),
        "# Heat test report\n"
        "\n"
        "Mac Mac17,9, started 2025-03-07T13:05:09Z, 2 runs of 60 s, order shuffled (seed 42). "
        "Power: plugged in. Room: 22.5 °C.\n"
        "\n"
        "**Warning: the Mac never went idle before 1 of 2 runs** (busiest: Safari 13 % CPU, "
        "WindowServer 3 % CPU). Baselines and cool-down times for those runs are measured from a "
        "warm start, so they are not comparable; rerun when other work has stopped.\n"
        "\n"
        "## Best setting per workload\n"
        "\n"
        "Best = no heavy thermal pressure (where throttling starts), then most work done (ties "
        "within 2 %), then the quietest fans.\n"
        "\n"
        "| workload | best setting | work (ops/s) | peak °C (best temp) | fan rpm | slowdown "
        "starts "
        "at | time to cool |\n"
        "|---|---|---|---|---|---|---|\n"
        "| cpu | **balanced** | 812.6 | 88.3 | 4217 | 86.5 °C | 80 s |\n"
        "\n"
        "## Every setting (median of repeats; spread = (max \u2212 min) / median)\n"
        "\n"
        "| workload | setting | runs | ops/s | spread % | peak °C | heat-up °C/s | heavy % | "
        "slowdown % | slowdown at °C | mean rpm | cool-down s |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n"
        "| cpu | max | 1 | 830.0 | 0.0 | 80.0 | 0.900 | 12.5 | 0.0 | \u2013 | 7400 | > limit |\n"
        "| cpu | balanced | 1 | 812.6 | 0.0 | 88.3 | 1.234 | 0.0 | 1.5 | 86.5 | 4217 | 80 |\n"
        "\n"
        "## Apps causing heat\n"
        "\n"
        "While idle and cooling down (what heats the Mac besides the test):\n"
        "\n"
        "| rank | app | mean W | mean CPU % | share of app energy % |\n"
        "|---|---|---|---|---|\n"
        "| 1 | Safari | 1.50 | 13.0 | 75.0 |\n"
        "| 2 | WindowServer | 0.50 | 2.5 | 25.0 |\n"
        "\n"
        "During the workloads (ventara is the test itself):\n"
        "\n"
        "| rank | app | mean W | mean CPU % | share of app energy % |\n"
        "|---|---|---|---|---|\n"
        "| 1 | ventara | 21.00 | 794.0 | 97.7 |\n"
        "| 2 | Safari | 0.50 | 5.0 | 2.3 |\n"
        "\n"
        "## Runs\n"
        "\n"
        "| # | workload | setting | rep | baseline °C | idle wait s | peak °C | first heavy s | "
        "ops/s | cool-down s |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n"
        "| 1 | cpu | balanced | 1 | 41.3 | 20 | 88.2 | never | 812.6 | 80 |\n"
        "| 2 | cpu | max | 1 | 45.1* | 300 | 80.0 | 41 | 830.0 | > limit |\n"
        "\n"
        "\\* idle not reached within the wait limit; baseline is the temperature when the run "
        "started.\n"
        "\n"
        "Fewer than 3 repeats per setting: medians are indicative only; run with `--repeats 3` "
        "or more for firm results.\n"
        "\n"
        "Files: runs.csv (one row per run), samples.csv (one row per second), runs.jsonl (raw).\n");
}

TEST(Report, WarningAndFootnoteOnlyForRunsThatStartedWarm) {
    // Changing just idleReached shows that the warning and the asterisk follow that flag and not
    // the long idle wait of 300 s, which is still printed.
    auto warm = max();
    warm.idleReached = true;
    const auto calm = HeatTest::report({balanced(), warm}, samples, context);
    EXPECT_FALSE(has(calm, "Warning"));
    EXPECT_FALSE(has(calm, "\\*"));
    EXPECT_TRUE(has(calm, "| 45.1 | 300 |"));

    // Six idle and two warm runs give the "2 of 8" of the warning, so a mix-up of the two counts
    // would be noticed.
    std::vector<RunResult> eight(6, balanced());
    eight.push_back(max());
    eight.push_back(max());
    const auto two = HeatTest::report(eight, {}, context);
    // No programs seen: the busiest part is left out and both tables say so.
    EXPECT_TRUE(has(two, "**Warning: the Mac never went idle before 2 of 8 runs**. Baselines"));
    EXPECT_TRUE(has(two, "\n\\* idle not reached"));
    EXPECT_TRUE(has(two,
                    "(what heats the Mac besides the test):\n\nNo app energy seen (is the v3 "
                    "daemon installed?).\n\nDuring the workloads (ventara is the test "
                    "itself):\n\nNo app energy seen (is the v3 daemon installed?).\n\n## Runs"));
}

TEST(Report, RepeatsParagraphUnderThreeRepeatsPerSetting) {
    std::vector<RunResult> runs;
    for (int rep = 1; rep <= 3; ++rep) {
        for (auto r : {balanced(), max()}) {
            // The reps are set to 1, 2 and 3 so that the copies stand for real repeats of the two
            // settings.
            r.spec.rep = rep;
            r.idleReached = true;
            runs.push_back(r);
        }
    }
    // Three repeats of two settings make 6 runs, exactly the minimum, so the note stays away.
    // Removing one leaves 5 and brings it back.
    EXPECT_FALSE(has(HeatTest::report(runs, samples, context), "Fewer than 3 repeats"));
    runs.pop_back();
    EXPECT_TRUE(has(HeatTest::report(runs, samples, context), "Fewer than 3 repeats"));
}

// Unknown power states must not count as a third kind: beside a known state they change nothing,
// and alone they give "unknown". The last case has no runs at all, so it also checks that a report
// can be built from empty input.
TEST(Report, PowerAndRoom) {
    struct Case {
        std::vector<std::optional<bool>> plugged;
        const char* power;
    };
    const Case cases[] = {
        {{true, true, std::nullopt}, "Power: plugged in."},
        {{true, false}, "Power: mixed."},
        {{false, std::nullopt}, "Power: battery."},
        {{std::nullopt, std::nullopt}, "Power: unknown."},
        {{}, "Power: unknown."},
    };
    for (const auto& c : cases) {
        std::vector<RunResult> runs;
        for (auto plugged : c.plugged) {
            runs.push_back(balanced());
            runs.back().plugged = plugged;
        }
        EXPECT_TRUE(has(HeatTest::report(runs, {}, context), c.power)) << c.power;
    }
    // The shared context is const, so the room is removed from a copy.
    Context noRoom = context;
    noRoom.room = std::nullopt;
    EXPECT_TRUE(has(HeatTest::report({balanced()}, {}, noRoom), ". Room: not given.\n\n"));
}

TEST(Report, SlowdownFromAnySettingAndMissingValues) {
    // The best setting shows the lowest slowdown temperature of its workload
    // (82.25 summarised to 82.3);
    // a summary without one shows the en dash, a run without heavy pressure
    // "never".
    auto quiet = balanced();
    quiet.spec.mode = Mode::quiet;
    // At 700 ops/s quiet is far outside the 2 % tie, so balanced stays the best setting. The 82.3
    // in balanced's row can then only have come from quiet.
    quiet.opsPerSec = 700;
    quiet.slowdownTemp = 82.25;
    auto none = balanced();
    none.slowdownTemp = std::nullopt;
    none.cooldown = std::nullopt;
    const auto text = HeatTest::report({none, quiet}, {}, context);
    EXPECT_TRUE(has(text, "| cpu | **balanced** | 812.6 | 88.3 | 4217 | 82.3 °C | > limit |\n"));
    EXPECT_TRUE(
        has(text, "| cpu | balanced | 1 | 812.6 | 0.0 | 88.3 | 1.234 | 0.0 | 1.5 | \u2013 |"));
    EXPECT_TRUE(has(text, "| cpu | quiet | 1 | 700.0 | 0.0 | 88.3 | 1.234 | 0.0 | 1.5 | 82.3 |"));
    none.slowdownTemp = std::nullopt;
    // With no slowdown temperature left in either setting, the best table has nothing to borrow
    // and says so in words.
    quiet.slowdownTemp = std::nullopt;
    EXPECT_TRUE(has(HeatTest::report({none, quiet}, {}, context), "| no slowdown seen |"));
}

TEST(Report, NamesFromOtherUsersStayTextInAMarkdownViewer) {
    // Any name in a runs.jsonl, a context.json or the service's log: each
    // place report.md shows one writes <, > and & as references, and keeps
    // its own "> limit".
    const std::string svg = "<svg onload=alert(1)>", img = "\"><img src=x>", amp = "A&B";
    auto run = max(); // not idle: the warning names the busiest programs
    // The workload name reaches the best, settings and run tables, the model reaches the opening
    // line, and program names reach the warning and both rankings, so one report exercises cells
    // as well as running text.
    run.spec.workload = svg;
    const Context theirs{context.started, img, std::nullopt, 42, 60};
    // The added | tells the two escapings apart: in a table cell it must become \| or it would end
    // the cell, while in the warning's paragraph it stays a plain |.
    const std::vector<TestSample> apps = {sample("idle", {{svg, 2, 50}, {img + "|", 1, 40}}),
                                          sample("load", {{amp, 3, 90}})};
    const std::string text = HeatTest::report({run}, apps, theirs);
    // The raw strings are searched for in the complete text, so a single place that forgot to
    // escape makes the test fail.
    for (const auto& raw : {svg, img, amp})
        EXPECT_FALSE(has(text, raw)) << raw;
    EXPECT_TRUE(has(text, "Mac \"&gt;&lt;img src=x&gt;, started"));
    EXPECT_TRUE(has(text, "(busiest: &lt;svg onload=alert(1)&gt; 50 % CPU, \"&gt;&lt;img "
                          "src=x&gt;| 40 % CPU)"));
    // As the only setting of its workload, max is chosen as best in spite of its heavy pressure.
    // The row also shows the report's own "> limit" unescaped next to an escaped name.
    EXPECT_TRUE(has(text, "| &lt;svg onload=alert(1)&gt; | **max** | 830.0 | 80.0 | 7400 | no "
                          "slowdown seen | > limit |\n"));
    EXPECT_TRUE(has(text, "| 1 | &lt;svg onload=alert(1)&gt; | max | 1 | 45.1* |"));
    EXPECT_TRUE(has(text, "| 2 | \"&gt;&lt;img src=x&gt;\\| | 1.00 |"));
    EXPECT_TRUE(has(text, "| 1 | A&amp;B | 3.00 |"));
}
