/*
 * Rule lists are written as JSON into the kept "rules" value of a Settings object, read back with
 * RuleSet::of, and checked for which rules survive, what the notes say and which rule decides at a
 * given moment. The tests that depend on time share a fixture that pins the zone to UTC and holds
 * a manual clock starting just before a 22:00 window opens. Readings are built anew from the clock
 * for each question, so moving it is enough to change the answer.
 */
#include "FanCore/Rules/RuleSet.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// The rules go under `kept`, where RuleSet::of looks for them; text that is not JSON throws here
// and fails the test. The default user is on balanced, a mode no rule below sets, so a rule's
// effect always shows.
Settings withRules(const char* rules,
                   Settings user = Settings(Mode::balanced, 10, true, "45:0,60:25,75:60,85:100")) {
    user.kept["rules"] = nlohmann::json::parse(rules);
    return user;
}

// The local time zone pinned for the test, so a wall clock reads as a known
// local time.
class RuleClock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* tz = std::getenv("TZ")) saved = tz;
        setenv("TZ", "UTC", 1);
        // localtime_r need not look at TZ again by itself, so tzset makes the change known.
        tzset();
    }
    void TearDown() override {
        if (saved) {
            setenv("TZ", saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    /// The readings at the wall clock's local time.
    RuleReadings at(std::optional<bool> plugged = true) {
        return {plugged, LocalTime::of(clock.wall()), &programs, clock.steady()};
    }

    // Empty when TZ was not set at all, so TearDown unsets it again instead of leaving an empty
    // value.
    std::optional<std::string> saved;
    // 2027-01-15 is a Friday; the clock starts at 21:59:00 UTC.
    ManualClock clock{text::fromEpochSeconds(1'800'050'340)};
    ProgramHold programs;
};

} // namespace

TEST(RuleSet, SkipsWhatCannotBeUsedWithANoteNamingItsNumber) {
    const auto set = RuleSet::of(withRules(
        R"([{"mode":"quiet","power":"battery"}, {"mode":"turbo","power":"ac"}, "junk",
            {"from":"22:00","mode":"quiet","to":"07:00"}, {"mode":"max"}])"));
    ASSERT_EQ(set.rules.size(), 2u);
    // The fourth entry is the second usable one, yet it keeps its place in the file as its number.
    EXPECT_EQ(set.rules[0].number, 1u);
    EXPECT_EQ(set.rules[1].number, 4u);
    EXPECT_EQ(set.notes, (std::vector<std::string>{
                             "rule 2 skipped: unknown mode \"turbo\"",
                             "rule 3 skipped: not an object",
                             "rule 5 skipped: no condition (power, from and to, or running)",
                         }));
    EXPECT_TRUE(set.readsClock());

    EXPECT_TRUE(RuleSet::of(Settings{}).rules.empty());
    EXPECT_TRUE(RuleSet::of(Settings{}).notes.empty());
    EXPECT_TRUE(RuleSet::of(withRules("null")).notes.empty());
    // A value that is not a list gives one note without a number, since there is no entry to point
    // at.
    EXPECT_EQ(RuleSet::of(withRules(R"({"mode":"quiet"})")).notes,
              std::vector<std::string>{"rules skipped: not a list"});
    EXPECT_FALSE(RuleSet::of(withRules(R"([{"mode":"max","running":"a"}])")).readsClock());
}

TEST_F(RuleClock, TheFirstRuleThatHoldsDecidesOverTheUsersChoice) {
    const Settings user = withRules(R"([
        {"mode":"max","running":"ffmpeg"},
        {"floor":0,"loadBoost":false,"mode":"quiet","power":"battery"},
        {"from":"22:00","mode":"quiet","to":"07:00"},
        {"mode":"performance","power":"ac"}
    ])");
    const auto set = RuleSet::of(user);
    programs.watch(set.programs());
    ASSERT_EQ(set.rules.size(), 4u);

    struct Case {
        const char* what;
        std::optional<bool> plugged;
        bool ffmpeg;
        double advance; // seconds from 21:59:00
        std::optional<std::string> rule;
        Mode mode;
    };
    // Rule 2 needs battery and rule 4 needs mains, so with power unknown neither holds and at
    // 21:59 the user's balanced stays; 60 seconds later it is 22:00 and rule 3 takes over. In the
    // last case rules 1 and 2 both hold, and the earlier one wins.
    const Case cases[] = {
        {"on AC before the night", true, false, 0, "on AC", Mode::performance},
        {"on battery", false, false, 0, "on battery", Mode::quiet},
        {"power unknown, before the night", std::nullopt, false, 0, std::nullopt, Mode::balanced},
        {"power unknown, in the night", std::nullopt, false, 60, "22:00\u201307:00", Mode::quiet},
        {"a program beats the battery", false, true, 0, "ffmpeg running", Mode::max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock moved = clock;
        moved.advance(c.advance);
        // A fresh hold per case: a program seen in one case could otherwise still count as running
        // in the next.
        ProgramHold hold;
        hold.watch(set.programs());
        if (c.ffmpeg) hold.saw({{1, 1, "ffmpeg", 0, 0}}, moved.steady());
        const RuleReadings now{c.plugged, LocalTime::of(moved.wall()), &hold, moved.steady()};
        const InForce in = set.inForce(user, now);
        EXPECT_EQ(in.rule, c.rule);
        EXPECT_EQ(in.settings.mode, c.mode);
        EXPECT_EQ(in.settings.kept, nlohmann::json::object());
    }

    // The battery rule's effect over the user's own: only what it gives changes.
    const InForce battery = set.inForce(user, at(false));
    // Floor 10 becomes 0 and boost goes off, while the curve, which the rule does not give, stays
    // the user's.
    EXPECT_EQ(battery.settings, Settings(Mode::quiet, 0, false, "45:0,60:25,75:60,85:100"));
    EXPECT_EQ(battery.number, 2u);
    // No rule in force: the user's choice exactly as it is.
    Settings own = user;
    own.kept = nlohmann::json::object();
    const InForce none = set.inForce(user, at(std::nullopt));
    EXPECT_EQ(none.settings, own);
    EXPECT_EQ(none.number, std::nullopt);
}

TEST_F(RuleClock, AHeatTestsLabelSuspendsEveryRule) {
    Settings user = withRules(R"([{"mode":"quiet","power":"battery"}])");
    user.mode = Mode::max;
    user.label = "heat-test 1/4";
    // On battery the one rule would hold and turn max into quiet; the label keeps it from being
    // applied.
    const InForce in = RuleSet::of(user).inForce(user, at(false));
    EXPECT_EQ(in.rule, std::nullopt);
    EXPECT_EQ(in.settings.mode, Mode::max);
    EXPECT_EQ(in.settings.label, "heat-test 1/4");
}

TEST_F(RuleClock, TimeRulesFollowTheLocalClockAcrossMidnightDaysAndAClockSetBack) {
    const Settings user =
        withRules(R"([{"days":"mon-fri","from":"22:00","mode":"quiet","to":"07:00"}])");
    const auto set = RuleSet::of(user);
    const auto rule = [&] { return set.inForce(user, at()).rule; };

    // Friday 21:59: not yet; 22:00 on the minute: in force.
    EXPECT_EQ(rule(), std::nullopt);
    clock.advance(60);
    EXPECT_EQ(rule(), "22:00\u201307:00 mon-fri");
    // Friday's night runs on past midnight into Saturday 06:59.
    clock.advance(9 * 3600 - 60);
    EXPECT_EQ(LocalTime::of(clock.wall()).weekday, 5);
    EXPECT_EQ(rule(), "22:00\u201307:00 mon-fri");
    // 07:00 ends it.
    clock.advance(60);
    EXPECT_EQ(rule(), std::nullopt);
    // Saturday night is no work night.
    clock.advance(15 * 3600 + 30 * 60);
    EXPECT_EQ(rule(), std::nullopt);

    // A wall clock set back out of the window takes the rule away at once,
    // and set forward into it brings it back: only the local time counts.
    ManualClock friday{text::fromEpochSeconds(1'800'050'340 + 3600)};
    clock = friday;
    EXPECT_EQ(rule(), "22:00\u201307:00 mon-fri");
    clock.stepWall(-2 * 3600);
    EXPECT_EQ(rule(), std::nullopt);
    clock.stepWall(2 * 3600);
    EXPECT_EQ(rule(), "22:00\u201307:00 mon-fri");
}

TEST(RuleSet, FindsTheRuleInForceByItsShortText) {
    const auto set = RuleSet::of(withRules(R"([{"mode":"turbo","power":"ac"},
        {"mode":"quiet","power":"battery"}, {"mode":"max","power":"battery"}])"));
    // Rules 2 and 3 share this text and the first is reported; rule 1 would read "on AC" but was
    // skipped for its mode, so that text finds nothing.
    EXPECT_EQ(set.numberOf("on battery"), 2u);
    EXPECT_EQ(set.numberOf("on AC"), std::nullopt);
    EXPECT_EQ(set.numberOf("ffmpeg running"), std::nullopt);
}
