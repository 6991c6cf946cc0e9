#include "FanCore/Rules/ProgramHold.h"

#include <gtest/gtest.h>

namespace {

std::vector<ProcSample> running(std::initializer_list<const char*> names) {
    std::vector<ProcSample> out;
    int32_t pid = 100;
    for (const char* name : names)
        out.push_back({pid++, 1, name, 0, 0});
    return out;
}

} // namespace

TEST(ProgramHold, AProgramCountsFromItsFirstSnapshotUntil30SecondsAfterItsLast) {
    ManualClock clock;
    ProgramHold hold;
    hold.watch({"ffmpeg", "Blender"});
    EXPECT_FALSE(hold.holds("ffmpeg", clock.steady()));

    hold.saw(running({"launchd", "ffmpeg"}), clock.steady());
    EXPECT_TRUE(hold.holds("ffmpeg", clock.steady()));
    EXPECT_FALSE(hold.holds("Blender", clock.steady()));
    // Names are compared exactly.
    EXPECT_FALSE(hold.holds("FFmpeg", clock.steady()));

    // It ends; each later snapshot misses it.
    for (int second = 1; second <= 30; ++second) {
        clock.advance(1);
        hold.saw(running({"launchd"}), clock.steady());
        EXPECT_TRUE(hold.holds("ffmpeg", clock.steady())) << second;
    }
    clock.advance(0.5);
    EXPECT_FALSE(hold.holds("ffmpeg", clock.steady()));

    // A restart within the hold carries it on from the new sighting.
    hold.saw(running({"ffmpeg"}), clock.steady());
    clock.advance(29);
    EXPECT_TRUE(hold.holds("ffmpeg", clock.steady()));
}

TEST(ProgramHold, RunsOnTheMonotonicClockAndSurvivesANewListOfNames) {
    ManualClock clock;
    ProgramHold hold;
    hold.watch({"render"});
    hold.saw(running({"render"}), clock.steady());
    // Setting the wall clock back or forward does not stretch or cut the hold.
    clock.stepWall(-3600);
    clock.advance(10);
    EXPECT_TRUE(hold.holds("render", clock.steady()));
    clock.stepWall(7200);
    EXPECT_TRUE(hold.holds("render", clock.steady()));

    // A rewritten settings file keeps what is known of the names it still has.
    hold.watch({"render", "game"});
    EXPECT_TRUE(hold.holds("render", clock.steady()));
    hold.watch({"game"});
    hold.watch({"render"});
    EXPECT_FALSE(hold.holds("render", clock.steady()));
    // Names no rule asks for are not kept at all.
    hold.watch({});
    EXPECT_TRUE(hold.empty());
}

// Names are told apart by all of their bytes, whatever their first byte
// and length have in common.
TEST(ProgramHold, OnlyTheNamesWatchedAreSeen) {
    const std::string longName(70, 'r'), longer(80, 'r');
    ProgramHold hold;
    hold.watch({"ffmpeg", "", longName, "x"});
    const Moment at{};
    const auto process = [](int pid, std::string name) { return ProcSample{pid, 1, name, 0, 0}; };
    hold.saw({process(1, "ffmpeg2"), process(2, "gfmpeg"), process(3, longer), process(4, ""),
              process(5, "y")},
             at);
    EXPECT_FALSE(hold.holds("ffmpeg", at));
    EXPECT_FALSE(hold.holds(longName, at));
    EXPECT_FALSE(hold.holds("x", at));
    EXPECT_TRUE(hold.holds("", at));
    hold.saw({process(6, longName), process(7, "x"), process(8, "ffmpeg")}, at);
    EXPECT_TRUE(hold.holds(longName, at));
    EXPECT_TRUE(hold.holds("x", at));
    EXPECT_TRUE(hold.holds("ffmpeg", at));
}
