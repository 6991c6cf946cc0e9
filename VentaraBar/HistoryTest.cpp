/*
 * Checks `History` by feeding it made-up records and comparing its points, pieces, spans and
 * texts, then checks `HistoryChart` through simulated mouse events and the pixels of a grabbed
 * picture. Times are written as seconds after `t0`, which the helpers add, so that the expected
 * spans stay short. The tests that read a log write one into a temporary folder first, and those
 * that compare or show clock times set the time zone.
 */
#include "VentaraBar/History.h"

#include "VentaraBar/HistoryChart.h"
#include "tests/TempFolder.h"
#include "tests/LocalZone.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using Fan = Status::FanInfo;
using Span = History::Span;

// 22:13:20 UTC. The tests' own times are offsets from it and may be negative.
constexpr double t0 = 1700000000;

// A second of a running service: the fans at `fans` of their range.
Status second(double time, double temp = 60, double fans = 0.5) {
    // The two fans have different ranges but stand at the same share: 0.5 gives 3000 rpm in 1000
    // to 5000, and 5071.5 in 2317 to 7826. A point's fan share can then be compared with `fans`
    // directly.
    return Status(text::fromEpochSeconds(t0 + time), temp, 20, Mode::balanced, 40, false,
                  {Fan(1000 + 4000 * fans, 1000, 5000), Fan(2317 + 5509 * fans, 2317, 7826)});
}

// A complete record apart from its error, so the error alone is what keeps it from becoming a
// point.
Status asleep(double time) {
    Status s = second(time);
    s.error = "asleep";
    return s;
}

Instant at(double time) {
    return text::fromEpochSeconds(t0 + time);
}

// Adds `t0` to both ends. A piece of one point has equal ends, such as {3, 3}.
std::vector<Span> spans(std::initializer_list<std::pair<double, double>> list) {
    std::vector<Span> out;
    for (const auto& [start, end] : list)
        out.push_back({t0 + start, t0 + end});
    return out;
}

} // namespace

TEST(History, PointsAreTheSecondsThatCanBeShown) {
    History history;
    Status busy = second(0, 71.4, 0.25);
    // The program with the most watts stands in the middle, so that neither taking the first nor
    // the last would pass.
    busy.apps = std::vector<AppHeat>{{"Safari", 1.2, 20}, {"Xcode", 4.25, 180}, {"Music", 0.3, 3}};
    history.add(busy);
    Status noTemp = second(1);
    noTemp.temp.reset();
    history.add(noTemp);
    Status noRange = second(2);
    // A range of 0 to 0 gives no share to compute, though the fan reports a speed.
    noRange.fans = {Fan(1200, 0, 0)};
    history.add(noRange);
    Status noFans = second(3);
    noFans.fans.clear();
    history.add(noFans);
    history.add(asleep(4));
    history.add(second(5, 80, 1.5)); // over the top: a full range

    // Six records went in; those without a temperature, a fan range, a fan or a clear state left
    // no point.
    ASSERT_EQ(history.points().size(), 2u);
    const History::Point& first = history.points()[0];
    EXPECT_EQ(first.time, t0);
    EXPECT_EQ(first.temp, 71.4);
    EXPECT_DOUBLE_EQ(first.fans, 0.25);
    EXPECT_EQ(first.program, "Xcode");
    EXPECT_EQ(first.watts, 4.25);
    EXPECT_EQ(first.mode, Mode::balanced);
    const History::Point& last = history.points()[1];
    EXPECT_EQ(last.time, t0 + 5);
    // 1.5 means 7000 rpm where 5000 is the top, and the share is cut to 1.
    EXPECT_EQ(last.fans, 1);
    // A record without programs gives an empty name.
    EXPECT_EQ(last.program, "");
}

TEST(History, GapsAndUnshownSecondsAreNeverBridged) {
    // `step` goes to each `add` as the longest distance that still joins two points; `pieces` are
    // the joined stretches expected.
    struct Case {
        const char* name;
        std::vector<Status> records;
        double step;
        std::vector<Span> pieces;
    };
    Status noTemp = second(2);
    noTemp.temp.reset();
    // With `logStep`, 1.6 seconds join and 2 do not. With 3.6, the 3 seconds from 2 to 5 join and
    // the 4 from 2 to 6 do not. A second that cannot be shown breaks the line even where a later
    // point follows, and the point after it begins a piece of its own.
    const Case cases[] = {
        {"a second apart", {second(0), second(1), second(2)}, History::logStep, spans({{0, 2}})},
        {"1.6 s is no gap", {second(0), second(1.6)}, History::logStep, spans({{0, 1.6}})},
        {"2 s is one in the log",
         {second(0), second(1), second(3), second(4)},
         History::logStep,
         spans({{0, 1}, {3, 4}})},
        {"asleep between",
         {second(0), second(1), asleep(2), second(3)},
         History::logStep,
         spans({{0, 1}, {3, 3}})},
        {"no temperature between",
         {second(0), second(1), noTemp, second(3)},
         History::logStep,
         spans({{0, 1}, {3, 3}})},
        {"a tick apart", {second(0), second(2), second(5), second(6)}, 3.6, spans({{0, 6}})},
        {"longer than a tick", {second(0), second(2), second(6)}, 3.6, spans({{0, 2}, {6, 6}})},
        {"repeated and older records are ignored",
         {second(0), second(1), second(1), second(0.5), second(2)},
         History::logStep,
         spans({{0, 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new history for each case, since an older record is ignored and would spoil the next
        // case.
        History history;
        for (const Status& record : c.records)
            history.add(record, c.step);
        EXPECT_EQ(history.pieces(), c.pieces);
    }
}

TEST(History, LatchSpansAndModeBands) {
    History history;
    // Adds with the default step, so that the 3 seconds from 7 to 10 below count as a gap.
    const auto add = [&](double time, bool safety, Mode mode,
                         std::optional<std::string> rule = std::nullopt) {
        Status s = second(time);
        s.safety = safety;
        s.mode = mode;
        s.rule = std::move(rule);
        history.add(s);
    };
    add(0, false, Mode::quiet);
    add(1, true, Mode::quiet);
    add(2, true, Mode::quiet);
    add(3, false, Mode::quiet, "on battery");
    add(4, true, Mode::quiet, "on battery");
    // Asleep: the latch and the band stop at the gap.
    history.add(asleep(5));
    add(6, true, Mode::quiet, "on battery");
    add(7, false, Mode::max);
    add(10, false, Mode::max);

    // Seconds 1 and 2 make one span. 4 and 6 stand alone although the latch is set in both,
    // because the sleep at 5 lies between them.
    EXPECT_EQ(history.latched(), spans({{1, 2}, {4, 4}, {6, 6}}));
    // A band ends when the mode or the rule changes, or at a gap: at 3 the mode stays quiet but a
    // rule begins, and 7 and 10 are apart although both are at max.
    const std::vector<History::Band> bands = {
        {{t0 + 0, t0 + 2}, Mode::quiet, std::nullopt},
        {{t0 + 3, t0 + 4}, Mode::quiet, "on battery"},
        {{t0 + 6, t0 + 6}, Mode::quiet, "on battery"},
        {{t0 + 7, t0 + 7}, Mode::max, std::nullopt},
        {{t0 + 10, t0 + 10}, Mode::max, std::nullopt},
    };
    EXPECT_EQ(history.bands(), bands);
    EXPECT_TRUE(history.anyRule());
}

TEST(History, TheHourSlidesOn) {
    History history;
    for (double time = 0; time <= 100; ++time)
        history.add(second(time));
    // The hour now begins at 50, and a point exactly at its start stays: 50 to 100 make 51 points.
    history.slide(at(History::window + 50));
    ASSERT_EQ(history.points().size(), 51u);
    EXPECT_EQ(history.points().front().time, t0 + 50);
    EXPECT_FALSE(history.points().front().joined) << "nothing left to join it to";
    EXPECT_EQ(history.pieces(), spans({{50, 100}}));
    // One second past the last point, so nothing is left.
    history.slide(at(History::window + 101));
    EXPECT_TRUE(history.points().empty());
}

TEST(History, LoadsTheHourBeforeNowFromTheLogThenTicksExtendIt) {
    testing_support::LocalZone utc("UTC0");
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    // Two hours of the log, a sleep of a minute inside the last, and a day
    // file from before that is never reached.
    log.append(second(-86400).encoded(), at(-86400));
    // Second 5000 is the first asleep and 5060 the first awake, which is why the pieces below end
    // at 4999 and begin at 5060.
    for (double time = 0; time < 7200; ++time) {
        const Status record = time >= 5000 && time < 5060 ? asleep(time) : second(time);
        log.append(record.encoded(), at(time));
    }
    History history;
    const Instant now = at(7199);
    history.load(log, now);
    // A record exactly one window before `now` is still loaded.
    EXPECT_EQ(history.points().front().time, t0 + 7199 - History::window);
    EXPECT_EQ(history.pieces(), spans({{3599, 4999}, {5060, 7199}}));

    // The ticks' records are two seconds apart and join the line.
    history.add(second(7201), 3.6);
    history.add(second(7203), 3.6);
    // Sliding by 4 seconds takes four points off the front, from 3599 to 3603, and leaves the
    // sleep's gap as it was.
    history.slide(at(7203));
    EXPECT_EQ(history.pieces(), spans({{3603, 4999}, {5060, 7203}}));

    // A log that has no folder reads as nothing.
    history.load(DailyLog(folder / "none", 7), now);
    EXPECT_TRUE(history.points().empty());
}

TEST(History, HoverTextIsLocalPrintableAndBounded) {
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC, so `t0` reads as
    // 23:13:20.
    testing_support::LocalZone zone("CET-1");
    struct Case {
        const char* name;
        std::optional<std::vector<AppHeat>> apps;
        std::string text;
    };
    // 61.64 is shown with one decimal and 0.45 as a whole percent.
    const std::string head = "23:13:20 \u00B7 61.6\u00B0C \u00B7 fans 45%";
    // 4.25 is exactly halfway and is printed as 4.2, while 12.06 becomes 12.1. The long name keeps
    // 40 characters, the line feed counted as one: 4 + 1 + 4 and 31 of the x's; the feed then
    // shows as a backslash and an n.
    const Case cases[] = {
        {"no apps logged", std::nullopt, head},
        {"no apps that second", std::vector<AppHeat>{}, head},
        {"the busiest", std::vector<AppHeat>{{"clang", 3.5, 99}, {"Xcode", 4.25, 180}},
         head + " \u00B7 Xcode 4.2 W"},
        {"a name with a line feed, cut",
         std::vector<AppHeat>{{"evil\nname" + std::string(60, 'x'), 12.06, 5}},
         head + " \u00B7 evil\\nname" + std::string(31, 'x') + "\u2026 12.1 W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        History history;
        Status record = second(0, 61.64, 0.45);
        record.apps = c.apps;
        history.add(record);
        ASSERT_EQ(history.points().size(), 1u);
        EXPECT_EQ(History::describe(history.points().front()), c.text);
    }
    History history;
    // Mode, rule and latch are all set, so the text has to carry each part in its order.
    Status ruled = second(0);
    ruled.mode = Mode::quiet;
    ruled.rule = "on battery";
    ruled.safety = true;
    history.add(ruled);
    EXPECT_EQ(History::describeMode(history.points().front()),
              "Quiet (on battery) \u00B7 safety latch");
}

TEST(History, PicksTheNearestPointWithinReach) {
    History history;
    history.add(second(0));
    history.add(second(1));
    history.add(second(100));
    EXPECT_EQ(history.nearest(t0 + 0.4, 30)->time, t0);
    EXPECT_EQ(history.nearest(t0 + 0.6, 30)->time, t0 + 1);
    // 100 is 20 seconds away and within reach of 30.
    EXPECT_EQ(history.nearest(t0 + 80, 30)->time, t0 + 100);
    // 50 lies 49 seconds after one point and 50 before the next, both out of reach.
    EXPECT_EQ(history.nearest(t0 + 50, 30), nullptr) << "inside the gap";
    EXPECT_EQ(History().nearest(t0, 30), nullptr);
}

TEST(HistoryChart, HoverAndClickShowASecond) {
    testing_support::LocalZone utc("UTC0");
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    // Ten minutes of records in an hour's plot: the left part stays empty, which the hover before
    // the log's start relies on.
    for (double time = 0; time < 600; ++time) {
        Status record = second(time, 53, 0.5);
        record.apps = std::vector<AppHeat>{{"ffmpeg", 9.5, 300}};
        log.append(record.encoded(), at(time));
    }
    HistoryChart chart;
    chart.resize(chart.sizeHint());
    chart.show();
    chart.load(log, at(599));
    ASSERT_EQ(chart.history().points().size(), 600u);
    // Taken before anything is picked, to compare with later.
    const QString legend = chart.readout();

    // Mouse positions are whole pixels, so the x is rounded as the pointer's would be.
    const auto xOf = [&](double time) { return int(std::lround(chart.xOf(t0 + time))); };
    const int y = int(chart.plotArea().center().y());
    QTest::mouseMove(&chart, QPoint(xOf(300), y));
    ASSERT_TRUE(chart.picked());
    EXPECT_EQ(chart.readout().toStdString(), History::describe(*chart.picked()));
    // The hour is spread over fewer than 272 pixels, so one is more than 13 seconds wide, and
    // rounding to a pixel can move the time by half of that.
    EXPECT_NEAR(chart.picked()->time, t0 + 300, 10);
    // The first 8 characters are the clock time, which depends on the pixel hit; the rest is the
    // same for each record.
    EXPECT_EQ(chart.readout().toStdString().substr(8),
              " \u00B7 53.0\u00B0C \u00B7 fans 50% \u00B7 ffmpeg 9.5 W")
        << "a pixel is several seconds wide";

    // Before the log starts there is nothing to pick.
    QTest::mouseMove(&chart, QPoint(xOf(-1200), y));
    EXPECT_EQ(chart.picked(), nullptr);
    EXPECT_EQ(chart.readout(), legend);

    // A click holds its second while the pointer moves on.
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(xOf(100), y));
    const double held = chart.picked()->time;
    QTest::mouseMove(&chart, QPoint(xOf(500), y));
    EXPECT_EQ(chart.picked()->time, held);

    // The next tick slides the hour on.
    chart.extend(second(601), 3.6, at(601));
    EXPECT_EQ(chart.history().points().back().time, t0 + 601);
    EXPECT_EQ(chart.history().pieces(), spans({{0, 601}}));
}

// What the painting shows (the scale of the pictures, in which a pixel is
// 15 seconds): the latch's minutes shaded, no line across a sleep.
TEST(HistoryChart, ShadesTheLatchAndLeavesGapsOpen) {
    testing_support::TempFolder folder;
    const DailyLog log(folder.path(), 7);
    for (double time = 0; time < 1200; ++time) {
        // Nothing is logged here at all: the gap comes from the missing time, not from a record
        // that says asleep.
        if (time >= 700 && time < 1000) continue; // asleep
        // One hot second among many in its pixel.
        Status record = second(time, time == 150 ? 68 : 60, 0.5);
        record.safety = time >= 200 && time < 500;
        log.append(record.encoded(), at(time));
    }
    HistoryChart chart;
    chart.resize(chart.sizeHint());
    // Loading comes before the grab, which paints the widget without showing it.
    chart.load(log, at(1199));
    const QImage image = chart.grab().toImage();
    const QRectF plot = chart.plotArea();
    const auto pixel = [&](double time, double y) {
        return image.pixelColor(int(chart.xOf(t0 + time)), int(y));
    };
    // Close to the bottom edge, away from both lines at half height.
    const double low = plot.bottom() - 3;
    const QColor latched = pixel(350, low), plain = pixel(100, low);
    // Red less blue measures the tint apart from the background's brightness, so the test holds on
    // light and dark palettes.
    EXPECT_GT(latched.red() - latched.blue(), plain.red() - plain.blue() + 20)
        << latched.name().toStdString() << " beside " << plain.name().toStdString();

    // Both lines run across the middle, 60 °C on a scale of 50 to 70 and
    // the fans at half: there, and not in the sleep.
    const double middle = plot.center().y();
    // Taken before the log starts but at the same height, so that what crosses the whole plot
    // counts as background.
    const QColor background = pixel(-600, middle);
    EXPECT_NE(pixel(100, middle), background);
    EXPECT_NE(pixel(1100, middle), background);
    EXPECT_EQ(pixel(850, middle), background);

    // The hot second's peak is drawn, though its pixel holds 15 seconds.
    const double peak = plot.bottom() - (68.0 - 50) / 20 * plot.height();
    EXPECT_NE(pixel(150, peak + 1), pixel(100, peak + 1)) << "drawn at " << peak;
}
