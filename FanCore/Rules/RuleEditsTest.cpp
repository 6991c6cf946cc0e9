/*
 * Tests the list edits on JSON literals, comparing whole lists so that a stray change to a
 * neighbouring rule shows up. One test covers the edits by number with their error texts. The
 * other follows the panel's two rules through creation, change and removal among rules that
 * resemble them.
 */
#include "FanCore/Rules/RuleEdits.h"

#include <gtest/gtest.h>

namespace {

// Parsing throws on malformed text, so a typing mistake in a literal fails the test instead of
// comparing as some other value.
nlohmann::json json(const char* text) {
    return nlohmann::json::parse(text);
}

} // namespace

TEST(RuleEdits, AddRemoveAndMoveByNumber) {
    nlohmann::json rules; // none yet
    // The first add starts from null, so it also covers turning null into a list.
    EXPECT_EQ(RuleEdits::add(rules, json(R"({"mode":"quiet","power":"battery"})")), std::nullopt);
    EXPECT_EQ(RuleEdits::add(rules, json(R"({"mode":"max","running":"ffmpeg"})")), std::nullopt);
    EXPECT_EQ(RuleEdits::add(rules, json(R"({"from":"22:00","mode":"quiet","to":"07:00"})")),
              std::nullopt);
    EXPECT_EQ(rules, json(R"([{"mode":"quiet","power":"battery"},{"mode":"max","running":"ffmpeg"},
                              {"from":"22:00","mode":"quiet","to":"07:00"}])"));

    // Upward and downward moves are both tried, because erasing the rule shifts the later places
    // only when it moves down. Moving 3 to 1 and then 1 to 3 restores the starting order.
    EXPECT_EQ(RuleEdits::move(rules, 3, 1), std::nullopt);
    EXPECT_EQ(rules, json(R"([{"from":"22:00","mode":"quiet","to":"07:00"},
                              {"mode":"quiet","power":"battery"},{"mode":"max","running":"ffmpeg"}])"));
    EXPECT_EQ(RuleEdits::move(rules, 1, 3), std::nullopt);
    EXPECT_EQ(rules[2], json(R"({"from":"22:00","mode":"quiet","to":"07:00"})"));
    // A move to its own place erases the rule and inserts it again at the same offset, so it must
    // succeed and change nothing.
    EXPECT_EQ(RuleEdits::move(rules, 2, 2), std::nullopt);
    EXPECT_EQ(RuleEdits::remove(rules, 1), std::nullopt);
    EXPECT_EQ(rules, json(R"([{"mode":"max","running":"ffmpeg"},
                              {"from":"22:00","mode":"quiet","to":"07:00"}])"));

    // Numbers out of range change nothing.
    const nlohmann::json before = rules;
    // The edits run while this array is being built, which is why `before` is copied ahead of it.
    // In the move from 1 to 5 only the target is bad, so it shows that the target is checked
    // before the rule is taken out.
    const std::pair<std::optional<std::string>, const char*> errors[] = {
        {RuleEdits::remove(rules, 0), "no rule 0 (there are 2 rules)"},
        {RuleEdits::remove(rules, 3), "no rule 3 (there are 2 rules)"},
        {RuleEdits::move(rules, 1, 5), "no rule 5 (there are 2 rules)"},
        {RuleEdits::move(rules, -1, 1), "no rule -1 (there are 2 rules)"},
    };
    for (const auto& [error, text] : errors)
        EXPECT_EQ(error, text);
    // One comparison after all four failures is enough, since a change by one of them would remain
    // in the list.
    EXPECT_EQ(rules, before);

    nlohmann::json one = json(R"([{"mode":"max","running":"a"}])");
    EXPECT_EQ(RuleEdits::remove(one, 2), "no rule 2 (there are 1 rule)");
    nlohmann::json none;
    // An absent list has its own message, without a number.
    EXPECT_EQ(RuleEdits::remove(none, 1), "there are no rules");
    // Rules that are not a list are never edited over.
    nlohmann::json odd = json(R"({"mode":"quiet"})");
    EXPECT_EQ(RuleEdits::add(odd, json("{}")), "the rules in the settings file are not a list");
    EXPECT_EQ(odd, json(R"({"mode":"quiet"})"));
}

TEST(RuleEdits, ThePanelsTwoCasesEditOnlyTheirOwnRules) {
    // A battery rule with a program, and one in the days, are not the panel's.
    nlohmann::json rules = json(R"([
        {"mode":"max","power":"battery","running":"ffmpeg"},
        {"days":"sat,sun","from":"23:00","mode":"auto","to":"08:00"},
        {"mode":"turbo","power":"ac"}
    ])");
    // The "turbo" rule would not parse as a Rule, yet it has to survive every edit below
    // unchanged.
    const nlohmann::json others = rules;
    EXPECT_EQ(RuleEdits::batteryRule(rules), std::nullopt);
    EXPECT_EQ(RuleEdits::quietHoursRule(rules), std::nullopt);

    RuleEdits::setBattery(rules, Mode::quiet);
    RuleEdits::setQuietHours(rules, RuleEdits::QuietHours{"22:00", "07:00", Mode::quiet});
    // Three rules were there and neither panel rule was among them, so the new ones land at
    // indexes 3 and 4.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[3], json(R"({"mode":"quiet","power":"battery"})"));
    EXPECT_EQ(rules[4], json(R"({"from":"22:00","mode":"quiet","to":"07:00"})"));
    EXPECT_EQ(RuleEdits::batteryRule(rules), 3u);
    EXPECT_EQ(RuleEdits::quietHoursRule(rules), 4u);

    // Changed in place, keeping their place and their other effect keys.
    rules[3]["floor"] = 10;
    // The quiet-hours window changes along with its mode here, while the floor put into the
    // battery rule has to stay.
    RuleEdits::setBattery(rules, Mode::balanced);
    RuleEdits::setQuietHours(rules, RuleEdits::QuietHours{"21:30", "06:00", Mode::automatic});
    EXPECT_EQ(rules[3], json(R"({"floor":10,"mode":"balanced","power":"battery"})"));
    EXPECT_EQ(rules[4], json(R"({"from":"21:30","mode":"auto","to":"06:00"})"));

    // Off removes them; the others stay exactly as they were.
    RuleEdits::setBattery(rules, std::nullopt);
    // Removing the battery rule moved this one from index 4 to 3, so it is found only because the
    // setter searches afresh.
    RuleEdits::setQuietHours(rules, std::nullopt);
    EXPECT_EQ(rules, others);

    nlohmann::json none;
    // Switching off a rule that does not exist must not turn an absent list into an empty one.
    RuleEdits::setBattery(none, std::nullopt);
    EXPECT_TRUE(none.is_null());
    RuleEdits::setBattery(none, Mode::quiet);
    EXPECT_EQ(none, json(R"([{"mode":"quiet","power":"battery"}])"));
}
