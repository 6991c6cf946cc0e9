/*
 * Follows settings from file text to fields and back: parseNoted() decodes and validates,
 * validated() is also tried alone, and encoded() writes text that is then read again. The tables
 * compare whole Settings values, so a field that changes unexpectedly fails a case even when the
 * case is about another field. Later tests turn to extreme nesting, floors that JSON cannot hold,
 * and keys that are only passed through.
 */
#include "FanCore/Control/Settings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets label and kept after construction, since the four-argument constructor leaves them at their
// defaults. The default arguments match those of Settings, so with(Mode::automatic) equals
// Settings{}.
Settings with(Mode mode, double floor = 0, bool loadBoost = true,
              std::string curve = "45:0,60:25,75:60,85:100",
              std::optional<std::string> label = std::nullopt,
              nlohmann::json kept = nlohmann::json::object()) {
    Settings settings(mode, floor, loadBoost, std::move(curve));
    settings.label = std::move(label);
    settings.kept = std::move(kept);
    return settings;
}

// The outcome for readable content: the settings after validation, and a note only when validation
// changed the mode.
struct Expected {
    Settings settings;
    std::optional<std::string> note;
};

} // namespace

TEST(Settings, DefaultsAndEquality) {
    const Settings defaults;
    EXPECT_EQ(defaults.mode, Mode::automatic);
    EXPECT_EQ(defaults.floor, 0);
    EXPECT_TRUE(defaults.loadBoost);
    EXPECT_EQ(defaults.customCurve, "45:0,60:25,75:60,85:100");
    EXPECT_EQ(defaults.label, std::nullopt);
    EXPECT_EQ(defaults, with(Mode::automatic));
    // Each comparison from here on differs in a single field, so it fails if equality stops
    // looking at that field.
    EXPECT_NE(defaults, with(Mode::automatic, 0, true, "45:0,60:25,75:60,85:100", "t"));
    EXPECT_NE(with(Mode::max, 0, true, "x", "a"), with(Mode::max, 0, true, "x", "b"));
    EXPECT_NE(defaults, with(Mode::automatic, 1));
    EXPECT_NE(defaults, with(Mode::automatic, 0, false));
    EXPECT_NE(defaults, with(Mode::automatic, 0, true, "50:0,85:100"));
}

TEST(Settings, ReadsFileContents) {
    // Null counts as missing, while a wrong type or an unknown mode makes the whole content
    // unreadable instead of falling back for that key. Validation comes after:
    // 18446744073709551616 is too large for a 64-bit integer, so it is read as a double and
    // limited to 100, and 1e-999 underflows to 0. A bad curve matters only in mode custom: 60:10
    // turns that into balanced with a note, but nonsense under balanced passes untouched. A
    // leading UTF-8 byte order mark is accepted; a stray 0xff byte or a lone surrogate is not.
    const std::pair<std::string, std::optional<Expected>> cases[] = {
        {"{}", Expected{Settings{}, std::nullopt}},
        {R"({"mode":null,"floor":null,"loadBoost":null,"customCurve":null,"label":null})",
         Expected{Settings{}, std::nullopt}},
        {R"({"customCurve":"50:0,85:100","floor":25.5,"label":"heat test","loadBoost":false,"mode":"quiet"})",
         Expected{with(Mode::quiet, 25.5, false, "50:0,85:100", "heat test"), std::nullopt}},
        {R"({"mode":"max","floor":40,"other":[1,{"x":null}],"version":2})",
         Expected{with(Mode::max, 40, true, "45:0,60:25,75:60,85:100", std::nullopt,
                       {{"other", {1, {{"x", nullptr}}}}, {"version", 2}}),
                  std::nullopt}},
        {R"({"floor":150})", Expected{with(Mode::automatic, 100), std::nullopt}},
        {R"({"floor":-5})", Expected{with(Mode::automatic, 0), std::nullopt}},
        {R"({"floor":18446744073709551616})", Expected{with(Mode::automatic, 100), std::nullopt}},
        {R"({"floor":1e-999})", Expected{with(Mode::automatic, 0), std::nullopt}},
        {R"({"mode":"custom","customCurve":"60:10"})",
         Expected{with(Mode::balanced, 0, true, "60:10"),
                  "custom curve \"60:10\" is invalid; running balanced"}},
        {R"({"mode":"custom","customCurve":"45:0, 60:25","floor":200})",
         Expected{with(Mode::balanced, 100, true, "45:0, 60:25"),
                  "custom curve \"45:0, 60:25\" is invalid; running balanced"}},
        {R"({"mode":"custom","customCurve":"40:0,70:100"})",
         Expected{with(Mode::custom, 0, true, "40:0,70:100"), std::nullopt}},
        {R"({"mode":"balanced","customCurve":"nonsense"})",
         Expected{with(Mode::balanced, 0, true, "nonsense"), std::nullopt}},
        {"\xEF\xBB\xBF{\"mode\":\"performance\"}", Expected{with(Mode::performance), std::nullopt}},
        {R"({"mode":"turbo"})", std::nullopt},
        {R"({"mode":"Balanced"})", std::nullopt},
        {R"({"mode":"auto "})", std::nullopt},
        {R"({"mode":3})", std::nullopt},
        {R"({"floor":"30"})", std::nullopt},
        {R"({"floor":true})", std::nullopt},
        {R"({"loadBoost":1})", std::nullopt},
        {R"({"customCurve":["45:0"]})", std::nullopt},
        {R"({"label":5})", std::nullopt},
        {R"({"floor":1e999})", std::nullopt}, // out of double range: not a readable number
        {R"([{"mode":"max"}])", std::nullopt},
        {R"("max")", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
        {R"({"mode":"max"} x)", std::nullopt},
        {"{\"label\":\"\xff\"}", std::nullopt},
        {R"({"label":"\ud800"})", std::nullopt},
    };
    for (const auto& [content, want] : cases) {
        const auto got = Settings::parseNoted(content);
        // Must stop on a mismatch, since want is read without a check once got is present.
        ASSERT_EQ(got.has_value(), want.has_value()) << content;
        EXPECT_EQ(Settings::parse(content).has_value(), want.has_value()) << content;
        if (!got) continue;
        EXPECT_EQ(got->settings, want->settings) << content;
        EXPECT_EQ(got->note, want->note) << content;
        EXPECT_EQ(Settings::parse(content), want->settings) << content;
    }
}

TEST(Settings, HostileContentIsUnreadableOrReadNeverThrown) {
    // At this depth, code that recursed once per level could run out of stack. The text is
    // well-formed but its top value is an array, so it is unreadable as settings anyway.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(Settings::parseNoted(deep), std::nullopt);
    std::string deepObjects = R"({"mode":"max","x":)";
    for (int i = 0; i < 100000; ++i)
        deepObjects += R"({"x":)";
    // One brace closes each of the 100000 inner objects and one more the outer object.
    deepObjects += "0" + std::string(100001, '}');
    // The expected value has an empty kept: x is nested too deep and is left out, while mode is
    // still read.
    EXPECT_EQ(Settings::parse(deepObjects), with(Mode::max));
    const std::string nestedArrays =
        R"({"mode":"max","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(Settings::parse(nestedArrays), with(Mode::max));
    // Never closed, so unlike the first text this is not valid JSON at all.
    EXPECT_EQ(Settings::parseNoted(std::string(100000, '[')), std::nullopt);

    // 1 << 20 is 1048576 digits without a colon. The note quotes the text in full, however long it
    // is.
    const std::string longCurve(1 << 20, '9');
    const auto noted =
        Settings::parseNoted(R"({"mode":"custom","customCurve":")" + longCurve + "\"}");
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->settings.mode, Mode::balanced);
    EXPECT_EQ(noted->note, "custom curve \"" + longCurve + "\" is invalid; running balanced");

    // A curve with nan in it must count as invalid and fall back like other bad text, without an
    // exception.
    const auto nanCurve = Settings::parseNoted(R"({"mode":"custom","customCurve":"nan:0,60:nan"})");
    ASSERT_TRUE(nanCurve);
    EXPECT_EQ(nanCurve->settings.mode, Mode::balanced);
}

TEST(Settings, ValidatedMakesSettingsSafe) {
    // An infinite floor becomes 0 and not 100, because the test for finite numbers comes before
    // the limits; 150 is finite and becomes 100. The bad curve text and the label survive the
    // change to balanced, and the same text under mode auto changes nothing, as the curve is
    // checked only in mode custom.
    const std::pair<Settings, Settings> cases[] = {
        {with(Mode::quiet, 150), with(Mode::quiet, 100)},
        {with(Mode::quiet, -0.5), with(Mode::quiet, 0)},
        {with(Mode::quiet, 42.5), with(Mode::quiet, 42.5)},
        {with(Mode::max, kInf), with(Mode::max, 0)},
        {with(Mode::max, -kInf), with(Mode::max, 0)},
        {with(Mode::max, kNaN), with(Mode::max, 0)},
        {with(Mode::custom, 10, false, "60:10", "run 3"),
         with(Mode::balanced, 10, false, "60:10", "run 3")},
        {with(Mode::custom, 0, true, "40:0,70:100"), with(Mode::custom, 0, true, "40:0,70:100")},
        {with(Mode::automatic, 0, true, "60:10"), with(Mode::automatic, 0, true, "60:10")},
    };
    for (const auto& [input, want] : cases)
        EXPECT_EQ(input.validated(), want) << input.floor;
}

TEST(Settings, EncodesSortedPrettyJson) {
    // The floor prints as 0.0 because it is stored as a double, and an absent label leaves no key
    // at all, not a null.
    EXPECT_EQ(Settings{}.encoded(), "{\n"
                                    "  \"customCurve\": \"45:0,60:25,75:60,85:100\",\n"
                                    "  \"floor\": 0.0,\n"
                                    "  \"loadBoost\": true,\n"
                                    "  \"mode\": \"auto\"\n"
                                    "}");
    // The label lands between floor and loadBoost because nlohmann::json sorts object keys by
    // default; encoded() sets it last.
    EXPECT_EQ(with(Mode::custom, 12.5, false, "50:0,85:100", "heat test run 2").encoded(),
              "{\n"
              "  \"customCurve\": \"50:0,85:100\",\n"
              "  \"floor\": 12.5,\n"
              "  \"label\": \"heat test run 2\",\n"
              "  \"loadBoost\": false,\n"
              "  \"mode\": \"custom\"\n"
              "}");
}

TEST(Settings, EncodingFailsOnlyOnANonFiniteFloor) {
    // encoded() does not validate first, so these floors are not turned into 0. The caller gets an
    // empty text and must not take it for file content.
    for (double floor : {kInf, -kInf, kNaN})
        EXPECT_EQ(with(Mode::max, floor).encoded(), "") << floor;
    // Invalid UTF-8 in a text is replaced rather than failing the file.
    const auto bytes = with(Mode::max, 0, true, "x", std::string("a\xff")).encoded();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: the one bad byte comes back
    // as one valid character and the text stays readable.
    EXPECT_EQ(Settings::parse(bytes)->label, "a\xEF\xBF\xBD");
}

TEST(Settings, EncodedReadsBackTheSame) {
    // A round trip could easily change these values: 33.3 and 0.1 have no exact binary form and
    // must return as the same double, the quotes and the backslash need escaping, and an empty
    // label must stay distinct from an absent one. The empty curve is accepted because its mode is
    // not custom.
    const Settings cases[] = {
        Settings{},
        with(Mode::quiet, 33.3, false),
        with(Mode::custom, 0.1, true, "40:0,70:100", "run \"1\" \\ \xC3\xA9"),
        with(Mode::performance, 100, true, "", ""),
    };
    for (const auto& settings : cases) {
        const auto back = Settings::parseNoted(settings.encoded());
        ASSERT_TRUE(back) << settings.encoded();
        EXPECT_EQ(back->settings, settings) << settings.encoded();
        EXPECT_EQ(back->note, std::nullopt);
    }
    // An invalid custom curve reads back as balanced and is written that way,
    // with the user's text kept.
    const auto noted = Settings::parseNoted(with(Mode::custom, 0, true, "60:10").encoded());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->note, "custom curve \"60:10\" is invalid; running balanced");
    // The second read finds balanced in the text, so validation leaves the bad curve alone and the
    // result no longer changes.
    EXPECT_EQ(Settings::parse(noted->settings.encoded()), with(Mode::balanced, 0, true, "60:10"));
    EXPECT_NE(noted->settings.encoded().find("\"mode\": \"balanced\""), std::string::npos);
}

TEST(Settings, KeepsTheKeysItDoesNotReadAndWritesThemBack) {
    // Rules this version may not understand, valid or not, and any other key
    // survive a read and a write; the known keys are written from the fields.
    const std::string file = R"({"customCurve":"50:0,85:100","floor":10,"future":{"b":1,"a":null},)"
                             R"("label":"t","loadBoost":false,"mode":"quiet",)"
                             R"("rules":[{"mode":"quiet","power":"battery"},"junk",7]})";
    const auto read = Settings::parse(file);
    ASSERT_TRUE(read);
    // Compared as JSON values, so it does not matter that the file has b before a.
    EXPECT_EQ(read->kept,
              nlohmann::json::parse(R"({"future":{"a":null,"b":1},)"
                                    R"("rules":[{"mode":"quiet","power":"battery"},"junk",7]})"));
    Settings changed = *read;
    // The copy carries kept along, so changing known fields leaves the rules as they were read.
    changed.mode = Mode::max;
    changed.label.reset();
    // The file's floor of 10 comes back as 10.0, since known keys are written from typed fields.
    // The kept 1 and 7 stay integers because their JSON values are passed on unconverted.
    EXPECT_EQ(changed.encoded(), "{\n"
                                 "  \"customCurve\": \"50:0,85:100\",\n"
                                 "  \"floor\": 10.0,\n"
                                 "  \"future\": {\n"
                                 "    \"a\": null,\n"
                                 "    \"b\": 1\n"
                                 "  },\n"
                                 "  \"loadBoost\": false,\n"
                                 "  \"mode\": \"max\",\n"
                                 "  \"rules\": [\n"
                                 "    {\n"
                                 "      \"mode\": \"quiet\",\n"
                                 "      \"power\": \"battery\"\n"
                                 "    },\n"
                                 "    \"junk\",\n"
                                 "    7\n"
                                 "  ]\n"
                                 "}");
    EXPECT_EQ(Settings::parse(changed.encoded()), changed);

    // Equality takes the kept keys in: a change of the rules alone is a change.
    Settings other = *read;
    other.kept["rules"] = nlohmann::json::array();
    EXPECT_NE(other, *read);
    // A kept key never stands in for a known one.
    Settings shadow;
    // encoded() starts from kept, then overwrites mode with the field's auto and erases label, so
    // neither of these values reaches the text.
    shadow.kept = {{"mode", "max"}, {"label", "stale"}};
    EXPECT_EQ(Settings::parse(shadow.encoded()), Settings{});

    // A key nested deeper than 32 levels is read past but not kept; the rest is.
    const auto deep = Settings::parse(R"({"mode":"max","rules":[],"x":)" + std::string(33, '[') +
                                      std::string(33, ']') + R"(,"y":)" + std::string(32, '[') +
                                      std::string(32, ']') + "}");
    // x holds 33 nested arrays and y holds 32, one on each side of the limit. Dropping x must not
    // stop the reading of y after it.
    ASSERT_TRUE(deep);
    EXPECT_FALSE(deep->kept.contains("x"));
    EXPECT_TRUE(deep->kept.contains("y"));
    EXPECT_TRUE(deep->kept.contains("rules"));
}
