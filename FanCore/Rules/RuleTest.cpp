/*
 * JSON values are turned into rules and checked from three sides: the short texts of a rule that
 * can be used, the exact reason given for one that cannot, and the settings that result from
 * laying a rule over the user's. Rule::parse answers with a variant, a Rule or a reason, so the
 * tests settle which of the two it holds as they unpack it. The user's own curve is passed along
 * because a custom rule may fall back on it.
 */
#include "FanCore/Rules/Rule.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* defaultCurve = "45:0,60:25,75:60,85:100";

// Malformed JSON throws in the inner parse, before Rule::parse is reached, so a reason returned
// here is about the rule's content. The default curve is a valid one, so a case can fail over the
// settings' curve only when it passes another.
std::variant<Rule, std::string> parse(const char* json,
                                      const std::string& userCurve = defaultCurve) {
    return Rule::parse(nlohmann::json::parse(json), userCurve);
}

} // namespace

TEST(Rule, ReadsConditionsAndEffect) {
    struct Case {
        const char* json;
        const char* text;
        const char* effect;
    };
    // Conditions come out as power, then time, then program, joined by commas, and not in the
    // order of the keys. The effect names the mode and then just the extra keys the rule gives, so
    // floor 12.5 with loadBoost false reads "balanced, floor 12.5, boost off".
    const Case cases[] = {
        {R"({"mode":"quiet","power":"battery"})", "on battery", "quiet"},
        {R"({"mode":"max","power":"ac"})", "on AC", "max"},
        {R"({"from":"22:00","mode":"quiet","to":"07:00"})", "22:00\u201307:00", "quiet"},
        {R"({"days":"mon-fri","from":"22:00","mode":"quiet","to":"07:00"})",
         "22:00\u201307:00 mon-fri", "quiet"},
        {R"({"floor":40,"loadBoost":true,"mode":"max","running":"ffmpeg"})", "ffmpeg running",
         "max, floor 40, boost on"},
        {R"({"customCurve":"40:0,80:100","mode":"custom","running":"Blender"})", "Blender running",
         "custom 40:0,80:100"},
        {R"({"floor":12.5,"loadBoost":false,"mode":"balanced","power":"battery","running":"x"})",
         "on battery, x running", "balanced, floor 12.5, boost off"},
        {R"({"from":"09:00","mode":"performance","power":"ac","to":"17:00","running":"cc"})",
         "on AC, 09:00\u201317:00, cc running", "performance"},
        // Null is absent, and keys this version does not know are ignored.
        {R"({"floor":null,"mode":"quiet","power":"battery","to":null,"why":"night"})", "on battery",
         "quiet"},
        // A custom rule without a curve follows the settings' own.
        {R"({"mode":"custom","power":"battery"})", "on battery", "custom"},
        // A program name is escaped in the short text.
        {R"({"mode":"max","running":"a\nb"})", "a\\nb running", "max"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.json);
        const auto* rule = std::get_if<Rule>(&parsed);
        // The reason is fetched only when the assertion fails; with a Rule in the variant
        // std::get<std::string> would throw.
        ASSERT_TRUE(rule) << c.json << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(rule->text(), c.text) << c.json;
        EXPECT_EQ(rule->effectText(), c.effect) << c.json;
    }
}

TEST(Rule, SaysWhyARuleCannotBeUsed) {
    // The texts are compared whole, so a changed wording has to be changed here too. A bad mode is
    // shown as JSON, a string in quotes and a number bare: "turbo" against 3. Mode names are
    // matched by case, so "Quiet" is unknown, and floor is tried just outside both ends, at -1 and
    // 101.
    const std::pair<const char*, const char*> cases[] = {
        {R"("quiet")", "not an object"},
        {R"([1])", "not an object"},
        {R"({"power":"battery"})", "no mode"},
        {R"({"mode":"turbo","power":"battery"})", "unknown mode \"turbo\""},
        {R"({"mode":"Quiet","power":"battery"})", "unknown mode \"Quiet\""},
        {R"({"mode":3,"power":"battery"})", "unknown mode 3"},
        {R"({"mode":"quiet"})", "no condition (power, from and to, or running)"},
        {R"({"mode":"quiet","power":"solar"})",
         "power must be \"battery\" or \"ac\", not \"solar\""},
        {R"({"mode":"quiet","power":true})", "power must be \"battery\" or \"ac\", not true"},
        {R"({"from":"22:00","mode":"quiet"})", "from and to go together"},
        {R"({"mode":"quiet","to":"07:00"})", "from and to go together"},
        {R"({"from":"25:00","mode":"quiet","to":"07:00"})",
         "bad time \"25:00\" (HH:MM, 00:00 to 23:59)"},
        {R"({"from":"22:00","mode":"quiet","to":700})", "bad time 700 (HH:MM, 00:00 to 23:59)"},
        {R"({"from":"22:00","mode":"quiet","to":"22:00"})", "from and to are the same time"},
        {R"({"days":"weekdays","from":"22:00","mode":"quiet","to":"07:00"})",
         "bad days \"weekdays\" (like mon-fri, sat,sun or fri-mon)"},
        {R"({"days":"mon-fri","mode":"quiet","power":"battery"})", "days need from and to"},
        {R"({"mode":"max","running":""})", "running needs a program name"},
        {R"({"mode":"max","running":["ffmpeg"]})", "running needs a program name"},
        {R"({"floor":101,"mode":"max","power":"ac"})", "floor must be a number from 0 to 100"},
        {R"({"floor":-1,"mode":"max","power":"ac"})", "floor must be a number from 0 to 100"},
        {R"({"floor":"40","mode":"max","power":"ac"})", "floor must be a number from 0 to 100"},
        {R"({"loadBoost":"on","mode":"max","power":"ac"})", "loadBoost must be true or false"},
        {R"({"customCurve":7,"mode":"custom","power":"ac"})", "customCurve must be a curve text"},
        {R"({"customCurve":"60:10","mode":"custom","power":"ac"})",
         "invalid custom curve \"60:10\" (curve needs at least 2 points, like 50:0,85:100)"},
    };
    for (const auto& [json, why] : cases) {
        const auto parsed = parse(json);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << json;
        EXPECT_EQ(std::get<std::string>(parsed), why) << json;
    }
    // A custom rule without its own curve cannot follow an invalid one of the settings.
    EXPECT_EQ(std::get<std::string>(parse(R"({"mode":"custom","power":"ac"})", "60:10")),
              "mode custom without a customCurve, and the settings' own is invalid");
    // A hostile value comes back bounded and escaped.
    const auto hostile =
        parse(R"({"mode":"\u001b[2Jturbo-turbo-turbo-turbo-turbo-turbo-turbo","power":"ac"})");
    // The escape character must come back as visible text, its backslash doubled, and the name is
    // cut with an ellipsis that also takes the closing quote.
    EXPECT_EQ(std::get<std::string>(hostile),
              "unknown mode \"\\\\u001b[2Jturbo-turbo-turbo-turbo-turbo-\u2026");
}

TEST(Rule, ItsEffectReplacesOnlyTheKeysItGives) {
    // Floor, boost and curve differ from what the rules below give, so a replaced key can be told
    // from one left alone.
    Settings user(Mode::balanced, 20, true, "50:0,85:100");
    // The expected settings below are built without kept keys, so these rules are not meant to
    // come through.
    user.kept = {{"rules", nlohmann::json::array()}};

    const auto quiet = std::get<Rule>(parse(R"({"mode":"quiet","power":"battery"})"));
    EXPECT_EQ(quiet.over(user), Settings(Mode::quiet, 20, true, "50:0,85:100"));

    const auto full =
        std::get<Rule>(parse(R"({"floor":60,"loadBoost":false,"mode":"max","running":"x"})"));
    EXPECT_EQ(full.over(user), Settings(Mode::max, 60, false, "50:0,85:100"));

    const auto own =
        std::get<Rule>(parse(R"({"customCurve":"40:0,70:100","mode":"custom","running":"x"})"));
    EXPECT_EQ(own.over(user), Settings(Mode::custom, 20, true, "40:0,70:100"));
    // With no curve of its own the rule changes the mode alone, and the user's 50:0,85:100 becomes
    // the custom curve in use.
    const auto theirs = std::get<Rule>(parse(R"({"mode":"custom","running":"x"})"));
    EXPECT_EQ(theirs.over(user), Settings(Mode::custom, 20, true, "50:0,85:100"));
}
