/*
 * Checks the report text in three ways: against a literal, by which programs its hot table names,
 * and against a reference fed from the same log. Records are placed some seconds before the fixed
 * `now`, encoded into lines and appended to a new log folder, which appsReport then reads back
 * through DailyLog. The fixture owns the temporary folder and pins the time zone, so logs are made
 * only between its SetUp and TearDown.
 */
#include "ventara/Reports/AppsCommand.h"

#include "FanCore/Text/Number.h"
#include "tests/AppsReference.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

// The apps report read in one streaming pass, against the ranking as the
// heat test computes it over a list of every logged second.

namespace {

namespace fs = std::filesystem;

// 2025-03-07 00:00:30.25 UTC: a one-hour window reaches into the day before.
const Instant now = text::fromEpochSeconds(1741305630.25);

Instant ago(double seconds) {
    return now - std::chrono::duration<double>(seconds);
}

// The reference over the records of the window.
std::optional<std::string> listReport(const DailyLog& log, double hours) {
    // Start and end are computed just as appsReport does, so both sides see the same window down
    // to its edges, even for a fraction such as 0.5 h, 1800 s.
    return appsReference(log.read(ago(hours * 3600), now), hours);
}

Status record(double secondsAgo, std::optional<double> temp, std::optional<int> pressure,
              std::optional<std::vector<AppHeat>> apps) {
    Status s(ago(secondsAgo), temp, 20, Mode::balanced, 30, false,
             {Status::FanInfo(2400, 2317, 7826, 2400)});
    s.pressure = pressure;
    s.apps = std::move(apps);
    return s;
}

class AppsReport : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        // Under UTC, local midnight lies 30.25 s before `now`, so the windows reach back into the
        // previous day wherever the tests run.
        setenv("TZ", "UTC0", 1);
        tzset();
        // mkdtemp writes the final name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/ventara-apps-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        fs::remove_all(dir);
        if (savedZone) {
            setenv("TZ", savedZone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // A fresh log folder holding `lines` (each at the time its record says,
    // or at now for a damaged one).
    DailyLog logOf(const std::vector<std::pair<Instant, std::string>>& lines) {
        // The counter gives each call its own folder, so the many cases of one test never read
        // each other's lines.
        const std::string folder = dir + "/log" + std::to_string(++logs);
        const DailyLog log(folder, 7);
        for (const auto& [time, line] : lines)
            log.append(line, time);
        return log;
    }
    DailyLog logOf(const std::vector<Status>& records) {
        std::vector<std::pair<Instant, std::string>> lines;
        for (const auto& r : records)
            lines.emplace_back(r.time, r.encoded());
        return logOf(lines);
    }

    std::optional<std::string> savedZone;
    std::string dir;
    int logs = 0;
};

// A log of `n` random seconds: temperatures between 40 and 100 °C, some
// records without temp or pressure, up to six of a dozen programs each with
// watts to 0.01 and CPU to 0.1 (as the service writes them) and now and then
// values of any precision.
std::vector<Status> randomLog(unsigned seed, size_t n) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const char* names[] = {"WindowServer", "kernel_task", "Safari", "Xcode", "clang", "ventara",
                           "mds_stores",   "Finder",      "Music",  "a|b",   "Café",  "zsh"};
    std::vector<Status> log;
    for (size_t i = 0; i < n; ++i) {
        // One draw decides all three gaps, so they nest: 0.01 leaves out apps, temp and pressure,
        // 0.03 temp and pressure, 0.07 pressure alone.
        const double r = unit(random);
        const std::optional<double> temp =
            r < 0.05 ? std::nullopt : std::optional(text::rounded(40 + unit(random) * 60, 1));
        const std::optional<int> pressure =
            r < 0.1 ? std::nullopt : std::optional(int(unit(random) * 4));
        std::optional<std::vector<AppHeat>> apps;
        if (r > 0.02) {
            apps.emplace();
            std::vector<const char*> pool(std::begin(names), std::end(names));
            std::shuffle(pool.begin(), pool.end(), random);
            // The limit is drawn anew on each pass, so short lists are more frequent than long
            // ones. It is at most 6, since unit stays below 1, so k stays within the twelve
            // shuffled names.
            for (size_t k = 0; k < size_t(unit(random) * 7); ++k) {
                double watts = text::rounded(unit(random) * 5, 2);
                double cpu = text::rounded(unit(random) * 300, 1);
                if (unit(random) < 0.03) watts = unit(random) * 5;
                if (unit(random) < 0.03) cpu = unit(random) * 1e6;
                apps->push_back({pool[k], watts, cpu});
            }
        }
        // n - i counts down to 1, so records come oldest first: of 3000, the first is 50 minutes
        // old and only the last 30 fall after midnight.
        log.push_back(record(double(n - i), temp, pressure, std::move(apps)));
    }
    return log;
}

} // namespace

// Means divide by all seconds of the table, not only those in which the program appears: Safari's
// 1.5 + 1 W over 3 s is 0.83. The hot table starts at 91.46 - 10 = 81.46 °C, which leaves two
// seconds, so Xcode has (4 + 3) / 2 = 3.50 W and 7 of 8 W, 87.5 %. Pressures 2 and 3 count as
// heavy, 1 does not.
TEST_F(AppsReport, ExactText) {
    const auto log = logOf(std::vector<Status>{
        record(30, 60.04, 1, std::vector<AppHeat>{{"Safari", 1.5, 12.3}, {"Xcode", 0.5, 40}}),
        record(20, 91.46, 2, std::vector<AppHeat>{{"Xcode", 4, 350}}),
        record(10, 85, 3, std::vector<AppHeat>{{"Xcode", 3, 300}, {"Safari", 1, 10}}),
    });
    EXPECT_EQ(appsReport(log, now, 1),
              "Apps by heat, last 1 h (3 s logged; max 91.5 °C; heavy pressure 2 s)\n"
              "\n"
              "All the time:\n"
              "| rank | app | mean W | mean CPU % | share of app energy % |\n"
              "|---|---|---|---|---|\n"
              "| 1 | Xcode | 2.50 | 230.0 | 75.0 |\n"
              "| 2 | Safari | 0.83 | 7.4 | 25.0 |\n"
              "\n"
              "When the chip was within 10 °C of its hottest:\n"
              "| rank | app | mean W | mean CPU % | share of app energy % |\n"
              "|---|---|---|---|---|\n"
              "| 1 | Xcode | 3.50 | 325.0 | 87.5 |\n"
              "| 2 | Safari | 0.50 | 5.0 | 12.5 |\n"
              "\n");
    // Half an hour shows 0 hours; the first hour of the day reads yesterday's file too.
    EXPECT_EQ(appsReport(log, now, 0.5)->substr(0, 28), "Apps by heat, last 0 h (3 s ");
    // 0.001 h is 3.6 s, and the newest record is 10 s old.
    EXPECT_EQ(appsReport(log, now, 0.001), std::nullopt);
}

TEST_F(AppsReport, HotSecondsReachExactlyTenDegreesBelowTheHottest) {
    std::vector<Status> records;
    // Rising order matters: each second is the hottest when it comes, so all four go on the tape,
    // and only the final threshold of 75 in sums() can take out 60.0 and 74.9.
    for (double temp : {60.0, 74.9, 75.0, 85.0}) {
        const std::string name = "at " + text::shortest(temp);
        records.push_back(record(100 - temp, temp, 0, std::vector<AppHeat>{{name, 1, 1}}));
    }
    const auto report = appsReport(logOf(records), now, 1);
    ASSERT_TRUE(report);
    const auto hot = report->substr(report->find("When the chip"));
    EXPECT_NE(hot.find("| at 85.0 |"), std::string::npos);
    EXPECT_NE(hot.find("| at 75.0 |"), std::string::npos);
    EXPECT_EQ(hot.find("| at 74.9 |"), std::string::npos);
    EXPECT_EQ(hot.find("| at 60.0 |"), std::string::npos);
}

TEST_F(AppsReport, StreamingEqualsTheListOfEverySecond) {
    const std::vector<AppHeat> tie = {{"late", 1, 1}, {"early", 1, 2}};
    struct Case {
        const char* name;
        std::vector<std::pair<Instant, std::string>> lines;
        double hours = 1;
    };
    auto lines = [](const std::vector<Status>& records) {
        std::vector<std::pair<Instant, std::string>> out;
        for (const auto& r : records)
            out.emplace_back(r.time, r.encoded());
        return out;
    };
    auto damaged = lines({record(50, 70, 0, tie), record(40, 80, 2, tie)});
    damaged.insert(damaged.begin() + 1, {ago(45), "{\"time\":"});
    damaged.emplace_back(ago(30), "not json at all");
    // Cut short at 40 characters; if counted, its 99 °C would lift the hot threshold from 70 to 89
    // and change the second table.
    damaged.emplace_back(ago(20), record(20, 99, 3, tie).encoded().substr(0, 40));
    damaged.emplace_back(ago(15),
                         R"({"busy":"x","fans":[],"mode":"auto","safety":false,"time":1})");

    std::vector<Status> rising;
    // Climbs from 40 to 89.75 °C in steps of 0.25, so no second is dropped on arrival, yet only
    // the 41 from i = 159 (79.75 °C) on are hot in the end.
    for (int i = 0; i < 200; ++i) {
        rising.push_back(record(
            300 - i, 40 + i * 0.25, 0,
            std::vector<AppHeat>{{i % 2 ? "odd" : "even", 0.01 * i, 1}, {"every", 0.1, 0.1}}));
    }
    // 45 °C is already below the threshold of 79.75, so this second counts in the whole window's
    // table but never goes on the tape.
    rising.push_back(record(50, 45, 2, std::vector<AppHeat>{{"cold", 9, 9}}));

    // In the first case the tape numbers late before early, while the hot seconds meet early
    // first, so name numbers cannot stand in for the order of arrival. A second without temp
    // counts as 0 °C: with 5 °C as the hottest the threshold is -5, and all four seconds are hot.
    // Among the raw values, -0.0 rounds to k = 0, whose 0 / 100 has another sign bit, and 1e15 ×
    // 100 is beyond 2^40.
    const std::vector<Case> cases = {
        {"ties in watts, first seen in a different order when hot",
         lines({record(60, 50, 0, tie), record(50, 90, 0, std::vector<AppHeat>{tie[1], tie[0]}),
                record(40, 95, 0, std::vector<AppHeat>{{"third", 1, 1}})})},
        {"hot at exactly 10 °C below the hottest, not at 10.1",
         lines({record(40, 60, 0, std::vector<AppHeat>{{"at60", 1, 1}}),
                record(30, 74.9, 0, std::vector<AppHeat>{{"at74.9", 1, 1}}),
                record(20, 75, 0, std::vector<AppHeat>{{"at75", 1, 1}}),
                record(10, 85, 0, std::vector<AppHeat>{{"at85", 1, 1}})})},
        {"records without temp, pressure or apps",
         lines({record(40, std::nullopt, std::nullopt, std::nullopt),
                record(30, 5, std::nullopt, tie), record(20, std::nullopt, 2, tie),
                record(10, 3, 1, std::nullopt)})},
        {"only records without temp", lines({record(40, std::nullopt, 0, tie)})},
        {"damaged lines between good ones", damaged},
        {"a hottest that keeps rising, then a cold second", lines(rising)},
        {"values kept raw: any precision, -0.0, huge",
         lines({record(30, 70, 0,
                       std::vector<AppHeat>{{"p", 0.1 + 0.2, 1.0 / 3},
                                            {"z", -0.0, -0.0},
                                            {"h", 1e15, 1e300},
                                            {"n", -2.5, -0.05}}),
                record(20, 71, 0, std::vector<AppHeat>{{"z", -0.0, 0}, {"p", 0.7, 2e-9}})})},
        {"twelve programs, ten listed", lines({record(10, 70, 0,
                                                      std::vector<AppHeat>{{"a", 12, 0},
                                                                           {"b", 11, 0},
                                                                           {"c", 10, 0},
                                                                           {"d", 9, 0},
                                                                           {"e", 8, 0},
                                                                           {"f", 7, 0},
                                                                           {"g", 6, 0},
                                                                           {"h", 5, 0},
                                                                           {"i", 4, 0},
                                                                           {"j", 3, 0},
                                                                           {"k", 2, 0},
                                                                           {"l", 1, 0}})})},
        {"a random log across midnight", lines(randomLog(7, 3000))},
        {"a random log, half an hour of it", lines(randomLog(8, 3000)), 0.5},
        {"an empty window", lines({record(7200, 50, 0, tie), record(-5, 50, 0, tie)})},
        {"no log at all", {}},
    };
    for (const auto& c : cases) {
        const auto log = logOf(c.lines);
        EXPECT_EQ(appsReport(log, now, c.hours), listReport(log, c.hours)) << c.name;
    }
}
