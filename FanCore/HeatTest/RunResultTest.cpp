/*
 * Checks the line format from both sides: the exact text written, the round trip, the results that
 * get no line, and the lines that give no result. The cases derive from one example result, either
 * by changing a field before writing or by editing the written text, so each isolates a single
 * rule. The expected strings therefore depend on the values exampleResult returns.
 */
#include "FanCore/HeatTest/RunResult.h"

#include "FanCore/HeatTest/ExampleRecords.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

const Instant start = exampleResult().start;

RunResult full() {
    return exampleResult();
}

// The same run with its four optional fields cleared, for the shortest line that still reads back.
RunResult bare() {
    auto r = full();
    r.timeToHeavy = r.slowdownTemp = r.cooldown = std::nullopt;
    r.plugged = std::nullopt;
    return r;
}

} // namespace

TEST(RunsLine, SortedKeysAtEveryLevelAndOneLineFeed) {
    // Doubles keep their decimal point even when whole (80.0), while the integer rep prints as 2.
    // The comparison is on text, so a change of number type shows up here although the values
    // would still be equal.
    EXPECT_EQ(HeatTest::runsLine(full()),
              R"({"baseline":41.3,"cooldown":80.0,"heatRate":1.234,"heavyPct":33.3,)"
              R"("idleReached":true,"idleWait":20.0,"maxRPM":5020.0,"meanRPM":4217.0,)"
              R"("opsPerSec":812.6,"peak":88.25,"plugged":false,"slowdownPct":-1.5,)"
              R"("slowdownTemp":86.5,"spec":{"floor":30.0,"mode":"balanced","rep":2,)"
              R"("workload":"cpu"},"start":"2025-03-07T13:05:09Z","timeToHeavy":41.0})"
              "\n");
    // Absent optionals are left out, never written as null.
    EXPECT_EQ(HeatTest::runsLine(bare()),
              R"({"baseline":41.3,"heatRate":1.234,"heavyPct":33.3,"idleReached":true,)"
              R"("idleWait":20.0,"maxRPM":5020.0,"meanRPM":4217.0,"opsPerSec":812.6,)"
              R"("peak":88.25,"slowdownPct":-1.5,"spec":{"floor":30.0,"mode":"balanced",)"
              R"("rep":2,"workload":"cpu"},"start":"2025-03-07T13:05:09Z"})"
              "\n");
}

TEST(RunsLine, ReadsBackWhatItWrites) {
    for (const auto& r : {full(), bare()}) {
        const auto line = HeatTest::runsLine(r);
        EXPECT_EQ(HeatTest::readRunsLine(line), r);
        EXPECT_EQ(HeatTest::readRunsLine(line.substr(0, line.size() - 1)), r);
    }
    // The start is written to the whole second.
    auto fraction = full();
    // The 0.7 s is lost in the text, so the start read back equals the unshifted one. The round
    // trip above can compare whole results only because the example starts on a whole second.
    fraction.start += std::chrono::milliseconds(700);
    EXPECT_EQ(HeatTest::readRunsLine(HeatTest::runsLine(fraction))->start, start);
}

TEST(RunsLine, NoLineForANumberJsonCannotHold) {
    auto r = full();
    r.peak = NAN;
    EXPECT_EQ(HeatTest::runsLine(r), "");
    r = full();
    r.cooldown = INFINITY;
    EXPECT_EQ(HeatTest::runsLine(r), "");
    r = full();
    // This one is caught by runSpecToJson, not by the list of numbers in runsLine.
    r.spec.floor = NAN;
    EXPECT_EQ(HeatTest::runsLine(r), "");
    r = full();
    r.start = text::fromEpochSeconds(NAN);
    EXPECT_EQ(HeatTest::runsLine(r), "");
}

TEST(RunsLine, ALineThatBreaksARuleYieldsNoRecord) {
    // Edits a freshly written line. The search is checked because a pattern that no longer occurs
    // would test nothing; replace would then throw std::out_of_range for the npos position.
    auto replaced = [](std::string_view from, std::string_view to) {
        std::string line = HeatTest::runsLine(full());
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    // Each entry breaks one rule: a key missing, a wrong type, null for a required key, a start in
    // another form, an unknown mode, a fractional rep, a number too large for a double (1e999), an
    // array at the top, a line cut short, and no text.
    const std::string bad[] = {
        replaced(R"("heatRate":1.234,)", ""),
        replaced(R"("idleReached":true)", R"("idleReached":1)"),
        replaced(R"("baseline":41.3)", R"("baseline":"41.3")"),
        replaced(R"("baseline":41.3)", R"("baseline":null)"),
        replaced(R"("start":"2025-03-07T13:05:09Z")", R"("start":"2025-03-07 13:05:09")"),
        replaced(R"("start":"2025-03-07T13:05:09Z")", R"("start":1741352709)"),
        replaced(R"("mode":"balanced")", R"("mode":"turbo")"),
        replaced(R"("rep":2)", R"("rep":2.5)"),
        replaced(R"("workload":"cpu")", ""),
        replaced(R"("peak":88.25)", R"("peak":1e999)"),
        R"([1,2])",
        HeatTest::runsLine(full()).substr(0, 60),
        "",
    };
    for (const auto& line : bad)
        EXPECT_EQ(HeatTest::readRunsLine(line), std::nullopt) << line;

    // Optional keys may be missing, null or unreadable; unknown keys are ignored.
    auto withoutCooldown = HeatTest::readRunsLine(replaced(R"("cooldown":80.0,)", ""));
    ASSERT_TRUE(withoutCooldown);
    EXPECT_EQ(withoutCooldown->cooldown, std::nullopt);
    EXPECT_EQ(withoutCooldown->timeToHeavy, 41);
    EXPECT_EQ(HeatTest::readRunsLine(replaced(R"("plugged":false)", R"("plugged":null)"))->plugged,
              std::nullopt);
    // The added key also breaks the sorted order, which matters only for writing.
    EXPECT_EQ(HeatTest::readRunsLine(replaced(R"("baseline")", R"("note":"x","baseline")")),
              full());
}

TEST(RunsLine, ReadRunsSkipsWhatItCannotRead) {
    // A damaged line, a blank one, a line ended the Windows way, a torn last line.
    std::string crlf = HeatTest::runsLine(bare());
    // Position size() - 1 is that of the line feed, so the carriage return lands just before it.
    crlf.insert(crlf.size() - 1, "\r");
    // The first line brings its own line feed, so the one that follows makes an empty piece. The
    // last piece stops after 30 characters with no line feed, as an interrupted write would leave
    // it.
    const std::string content = HeatTest::runsLine(full()) + "\n{not json}\n" + crlf +
                                HeatTest::runsLine(full()).substr(0, 30);
    EXPECT_EQ(HeatTest::readRuns(content), (std::vector<RunResult>{full(), bare()}));
    EXPECT_TRUE(HeatTest::readRuns("").empty());
    EXPECT_TRUE(HeatTest::readRuns("\n\n").empty());
}
