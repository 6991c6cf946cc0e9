/*
 * Checks the text of both CSV tables from two sides: whole rows against literal strings, so a
 * changed digit or column fails, and rows taken apart again with csvCells or readSamplesCsv, so
 * that a comma, quote or line break in a name cannot shift the columns. Run rows start from
 * exampleResult() and several sample rows from fullSample(), used as they are or altered in a
 * copy.
 */
#include "FanCore/HeatTest/Csv.h"

#include "FanCore/HeatTest/ExampleRecords.h"

#include <algorithm>
#include <gtest/gtest.h>

using HeatTest::csvCells;

namespace {

// A sample with every field set.
TestSample fullSample() {
    // The busy value 37.25 is exact in binary, so the 37.3 expected in the row tests a true tie
    // and not a rounding error. Of the two apps only ventara, first and highest in watts, reaches
    // the row.
    return TestSample{.t = 12,
                      .phase = "load",
                      .temp = 71.5,
                      .cpuTemp = 72,
                      .gpuTemp = 60.25,
                      .busy = 37.25,
                      .gpu = 4.56,
                      .pressure = 1,
                      .rpm = 4100,
                      .ops = 812.3,
                      .apps = {{"ventara", 18.5, 795}, {"Safari", 0.4, 3.5}}};
}

} // namespace

TEST(RunsCsv, HeaderAndRows) {
    EXPECT_EQ(HeatTest::runsHeader,
              "workload,mode,floor,repeat,start,plugged,baseline_c,idle_wait_s,idle_reached,"
              "peak_c,heat_rate_c_per_s,time_to_heavy_s,heavy_pct,mean_rpm,max_rpm,ops_per_s,"
              "slowdown_pct,slowdown_temp_c,cooldown_s");
    EXPECT_EQ(HeatTest::csvRow(exampleResult()),
              "cpu,balanced,30.0,2,2025-03-07T13:05:09Z,no,41.3,20.0,yes,88.25,1.234,41.0,33.3,"
              "4217.0,5020.0,812.6,-1.5,86.5,80.0");
    auto bare = exampleResult();
    bare.spec = {"cpu", Mode::balanced, 0, 1};
    EXPECT_EQ(HeatTest::csvRow(bare).substr(0, 19), "cpu,balanced,0.0,1,");
    bare.spec = {"mem", Mode::max, 30.5, 3};
    // Each empty optional becomes an empty cell with its commas kept, so the row still has 19
    // cells; the missing slowdown temperature and cooldown make it end in two commas.
    bare.timeToHeavy = bare.slowdownTemp = bare.cooldown = std::nullopt;
    bare.plugged = std::nullopt;
    bare.idleReached = false;
    EXPECT_EQ(HeatTest::csvRow(bare), "mem,max,30.5,3,2025-03-07T13:05:09Z,,41.3,20.0,no,88.25,"
                                      "1.234,,33.3,4217.0,5020.0,812.6,-1.5,,");
    // The plugged column, at index 5, has three states: yes, no, and an empty cell when unknown.
    bare.plugged = true;
    EXPECT_EQ(csvCells(HeatTest::csvRow(bare))[5], "yes");
}

TEST(RunsCsv, AHandEditedWorkloadKeepsTheRowWhole) {
    auto r = exampleResult();
    r.spec.workload = "cpu, \"hot\"\nline";
    const auto row = HeatTest::csvRow(r);
    // The line break is written as a backslash and an n, and csvCells does not turn it back, while
    // the comma and the quotes survive as they were.
    EXPECT_EQ(row.find('\n'), std::string::npos);
    const auto parts = csvCells(row);
    ASSERT_EQ(parts.size(), 19u);
    EXPECT_EQ(parts[0], "cpu, \"hot\"\\nline");
    EXPECT_EQ(parts[1], "balanced");
}

TEST(SamplesCsv, HeaderAndRows) {
    EXPECT_EQ(HeatTest::samplesHeader, "run,phase,t_s,temp_c,cpu_c,gpu_c,cpu_busy_pct,"
                                       "gpu_busy_pct,pressure,rpm,ops,top_app,top_app_w");
    const TestSample full = fullSample();
    EXPECT_EQ(HeatTest::csvRow("heat-test cpu balanced #1", full),
              "\"heat-test cpu balanced #1\",load,12.0,71.5,72.0,60.25,37.3,4.56,1,4100.0,812.3,"
              "\"ventara\",18.5");
    // Busy is rounded half away from zero; without apps the row ends in two commas.
    const TestSample bare{.t = 0, .phase = "idle", .temp = 40, .busy = 37.24};
    EXPECT_EQ(HeatTest::csvRow("heat-test cpu max floor 30% #2", bare),
              "\"heat-test cpu max floor 30% #2\",idle,0.0,40.0,,,37.2,,0,0.0,0.0,,");
}

TEST(SamplesCsv, NoProgramNameSplitsTheRow) {
    // Each pair is a name and its expected cell: double quotes are dropped, line breaks become
    // two-character escapes, and the invalid byte FF becomes the UTF-8 form of U+FFFD. A name of
    // quotes alone leaves an empty quoted cell.
    const std::pair<const char*, const char*> names[] = {
        {"say \"hi\"", "\"say hi\""},
        {"a,b|c", "\"a,b|c\""},
        {"two\nlines\r", "\"two\\nlines\\r\""},
        {"bad \xFF", "\"bad \xEF\xBF\xBD\""},
        {"\"\"", "\"\""},
    };
    for (auto [name, cell] : names) {
        const TestSample s{.phase = "cool", .apps = {{name, 1.25, 3}}};
        const auto row = HeatTest::csvRow("heat-test cpu auto #1", s);
        EXPECT_EQ(row.find('\n'), std::string::npos) << name;
        EXPECT_EQ(csvCells(row).size(), 13u) << name;
        // The 5 is the length of ",1.25", so the comparison covers exactly the last two cells.
        EXPECT_EQ(row.substr(row.size() - std::string(cell).size() - 5),
                  cell + std::string(",1.25"))
            << name;
    }
}

TEST(SamplesCsv, RowsReadBack) {
    TestSample full = fullSample();
    full.busy = 37.3; // as written
    full.apps.front().name = "a, \"b\"";
    const TestSample bare{.t = 0, .phase = "idle", .temp = 40, .busy = 37.2};
    const std::string file = std::string(HeatTest::samplesHeader) + "\n" +
                             HeatTest::csvRow("heat-test cpu balanced #1", full) + "\n" +
                             "\"heat-test cpu balanced #1\",load,x,1,,,1,,0,1,1,,\n" + // damaged
                             "\"cut\",idle,1\n" + HeatTest::csvRow("heat-test mem max #2", bare) +
                             "\n";
    // Two of the four data lines are dropped: one has all 13 cells but x for its time, the other
    // has only three cells. The good row after them must still be read.
    const auto rows = HeatTest::readSamplesCsv(file);
    ASSERT_EQ(rows.size(), 2u);
    TestSample expected = full;
    expected.apps = {{"a, b", 18.5, 0}}; // the top program only, its quotes gone, no CPU
    EXPECT_EQ(rows[0].run, "heat-test cpu balanced #1");
    EXPECT_EQ(rows[0].sample, expected);
    EXPECT_EQ(rows[1].run, "heat-test mem max #2");
    EXPECT_EQ(rows[1].sample, bare);
}
