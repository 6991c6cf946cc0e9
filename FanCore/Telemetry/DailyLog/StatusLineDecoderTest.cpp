/*
 * Holds the decoder to the answers of Status::decode, which serves as the reference: both get the
 * same line and must agree, absent for absent, less the optional fields the decoder was not asked
 * for. Lines come from encoded records, from a short base of required members with more added, or
 * from an encoded record with one piece of text swapped. The last two tests call decodeInPlace
 * directly, to check a record that is filled repeatedly and a line followed by misleading bytes.
 */
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include "FanCore/Text/Time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The stream's decoder and Status::decode answer alike, line by line.
TEST(StatusLineDecoder, AgreesWithStatusDecode) {
    // Each of the fifteen optional fields gets a value, here or below, so none is compared merely
    // as absent. One fan has a target and the other does not, since that member is optional within
    // a fan.
    Status full(text::fromEpochSeconds(1741604400.123456), 61.6, 23.5, Mode::custom, 45.4, true,
                {Status::FanInfo(2460, 2317, 7826, 3000), Status::FanInfo(1200, 2317, 7826)},
                "asleep");
    full.cpuTemp = 61.6;
    full.gpuTemp = 48.25;
    // The quote in the second name can stand in JSON only as an escape, so this record also tests
    // an escaped key.
    full.temps = std::map<std::string, double>{{"Tp01", 55.5}, {"T\"q", -0.0}};
    full.gpu = 12;
    full.pressure = 2;
    // A present false is not the same as an absent value: the optional must come back holding
    // false.
    full.plugged = false;
    full.label = "test 3";
    // The second name mixes a two-byte UTF-8 character with a backslash, which JSON has to escape.
    full.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180}, {"na\xC3\xAFve \\ x", 1.5, 99.5}};
    full.model = "Mac17,9";
    full.readOnly = "untested";
    full.note = "n";
    full.rule = "on battery";
    // Just the required members, without braces. Cases append to it, so a "busy", "fans", "mode"
    // or "safety" added there is a second occurrence of the key and tests which of the two counts.
    const std::string base = R"("busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5)";
    const std::string lines[] = {
        full.encoded(),
        "{" + base + "}",
        "\xEF\xBB\xBF{" + base + "}",
        R"({"time":1.5,"mode":"max","safety":true,"fans":[{"rpm":1,"min":0,"max":2,"x":[]}],"busy":0})",
        "{" + base + R"(,"busy":"x"})",
        "{" + base + R"(,"busy":null})",
        R"({"busy":"x","busy":7,"fans":[],"mode":"auto","safety":false,"time":1.5})",
        "{" + base + R"(,"fans":[{"rpm":1,"min":0}]})",
        "{" + base + R"(,"fans":[{"rpm":1,"min":0,"max":1,"target":"x"}]})",
        "{" + base + R"(,"fans":[1,{"rpm":1,"min":0,"max":tru}]})",
        "{" + base + R"(,"mode":"turbo"})",
        "{" + base + R"(,"safety":1})",
        "{" + base + R"(,"note":null,"label":3,"model":["x"],"readOnly":{"a":1}})",
        "{" + base + R"(,"note":"a","note":null})",
        "{" + base + R"(,"pressure":2.0,"plugged":true})",
        "{" + base + R"(,"pressure":2.5})",
        "{" + base + R"(,"pressure":12345678901})",
        "{" + base + R"(,"temps":{"a":1,"b":"x"}})",
        "{" + base + R"(,"temps":{"a":1,"a":2}})",
        "{" + base + R"(,"temps":{"a":1,"b":1e400}})",
        "{" + base + R"(,"apps":[{"name":"a","watts":1,"cpu":2},{"name":"b","watts":1}]})",
        "{" + base + R"(,"apps":[{"name":"a","watts":1,"cpu":2,"extra":null}]})",
        "{" + base + R"(,"apps":[{"name":"a","watts":1,"cpu":2}],"apps":null})",
        "{" + base + R"(,"apps":[{"name":"\ud800","watts":1,"cpu":2}]})",
        "{" + base + R"(,"apps":[{"name":"\ud83d\ude00","watts":1,"cpu":2}]})",
        "{" + base + R"(,"ti\u006de":2.5})",
        "{" + base + R"(,"time\"":"x","fans":[{"rp\u006d":1,"min":0,"max":1,"tar\u0067et":2}]})",
        "{" + base + R"(,"apps":[{"n\u0061me":"a","watts":1,"\u0063pu":2,"c\"pu":"x"}]})",
        "{" + base + R"(,"temp":123456789012345678901234567890,"gpu":-0,"target":1E-400})",
        "{" + base + R"(,"temp":0.252222222222222222222222222222222222222222222222222222222})",
        "{" + base + R"(,"fans":[{"rpm":1.00000000000000000000000000001e3,"min":0,"max":2}]})",
        "{" + base + R"(,"gpu":-0.12345678901234567890123456789e-5 })",
        "{" + base + R"(,"temp":tru})",
        "{" + base + R"(,"temp":01})",
        "{" + base + R"(,"unknown":[1 2]})",
        "{" + base + R"(,"unknown":{"a":nul}})",
        "{" + base + R"(,"unknown":[{"a":[true,false,null,"s",1.5e3]}]})",
        // Deep nesting neither exhausts the stack nor changes the answer.
        "{" + base + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
        "{" + base + R"(,"apps":)" + std::string(100000, '[') + std::string(99999, ']') + "}",
        "{" + base + "} {}",
        "{" + base + "} x",
        "{" + base + "}" + std::string(2, '\0'),
        "{" + base + R"(,"plugged":1)" + std::string(2, '\0') + "}",
        // A string before a ':' looks like a key to a reader that skips it.
        "{" + base + R"(,"u":"T":2},"time":1})",
        "{" + base + R"(,"note":"x":2}})",
        "{" + base + R"(,"apps":[{"name":"a","watts":1,"cpu":2,"x":"y":1}]}})",
        "{" + base + R"(,"unknown":true)" + std::string(1, '\0') + R"(,"label":"x"})",
        "{" + base,
        "{" + base + ",}",
        "{" + base + ",\"note\":\"a\tb\"}",
        "{" + base + ",\"note\":\"\xFF\"}",
        "[{" + base + "}]",
        "{}",
        "",
        " ",
        "null",
        "5",
    };
    // One decoder takes the lines in turn, broken ones included, so state left over from one line
    // would show as a wrong answer on a later one.
    StatusLineDecoder decoder;
    for (const auto& line : lines) {
        // Compares optionals, so two refusals agree and a record against a refusal does not. The
        // line is printed because the loop gives no other hint of which case failed.
        EXPECT_EQ(decoder.decode(line), Status::decode(line)) << line;
    }
}

// Asks for the note alone from a line that also holds temperatures, a target, pressure and apps.
// The required members must still arrive, and the rest must be absent instead of holding a
// default.
TEST(StatusLineDecoder, WithFewerFieldsLeavesTheOthersAbsent) {
    Status full(text::fromEpochSeconds(1700000000), 61.6, 23.5, Mode::quiet, 45.4, false,
                {Status::FanInfo(2460, 2317, 7826)});
    full.temps = std::map<std::string, double>{{"Tp01", 55.5}};
    full.pressure = 3;
    full.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180}};
    full.note = "n";
    StatusFields fields = StatusFields::none();
    fields.note = true;
    // The two nullopt arguments are temp and target: the line carries 61.6 and 45.4 for them, but
    // they are not asked for.
    Status expected(full.time, std::nullopt, full.busy, full.mode, std::nullopt, full.safety,
                    full.fans);
    expected.note = "n";
    EXPECT_EQ(StatusLineDecoder(fields).decode(full.encoded()), expected);
    // Reading the same line with every field asked for shows that the absences above come from the
    // choice of fields and not from the line.
    EXPECT_EQ(StatusLineDecoder(StatusFields::all()).decode(full.encoded()), full);
}

// A string that a ':' follows is broken JSON even in a field not asked for.
TEST(StatusLineDecoder, RejectsAStringBeforeAColonInAFieldNotAskedFor) {
    // Ends with the closing brace of the whole object, so the loop only has to put the opening
    // brace and the damaged member in front.
    const std::string rest = R"("busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5})";
    for (const std::string key : {"model", "apps", "temps", "note"}) {
        // For "model" the line starts {"model":"x":1},"busy":5. A skip that took "x" for a key
        // would see the brace after 1 as the end of a nested object and then find the required
        // members intact, so it would accept the line.
        const std::string line = R"({")" + key + R"(":"x":1},)" + rest;
        // First settles that the reference refuses the line, then holds a decoder that wants none
        // of these keys to the same verdict.
        EXPECT_FALSE(Status::decode(line)) << line;
        EXPECT_FALSE(StatusLineDecoder(StatusFields::none()).decode(line)) << line;
    }
}

// A decoder that does not want temps passes over a plain member "temps"
// without reading it; where it does, and where the line goes to simdjson
// instead, the answer is the one of a full decode with temps left out.
TEST(StatusLineDecoder, WithoutTempsAnswersAsAFullDecodeWithoutThem) {
    Status full(text::fromEpochSeconds(1741604400.5), 61.6, 23.5, Mode::balanced, 45.4, false,
                {Status::FanInfo(2460, 2317, 7826, 3000)});
    full.temps = std::map<std::string, double>{{"Te00", 52.9}, {"Tp01", 59.3}};
    full.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180}};
    full.pressure = 1;
    const std::string base = R"("busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5)";
    // Puts the members after the last required one and closes the object. A case that needs
    // something after the closing brace appends it to the result.
    const auto with = [&](const std::string& members) { return "{" + base + members + "}"; };
    // Cases for finding where the skipped member ends. In {"a}":1,"b}}":2} the first three braces
    // belong to keys and only the fourth closes the object. An escaped quote does not end a
    // string, but the quote after an escaped backslash does, and with a nested object the first
    // brace outside a string closes only the inner one. A "temps" inside an app, an unknown member
    // or the text of a note is not the record's own.
    const std::string lines[] = {
        full.encoded(),
        with(R"(,"temps":{})"),
        // A '}' inside a key: the end is the first '}' outside a string.
        with(R"(,"temps":{"a}":1,"b}}":2},"x":3)"),
        with(R"(,"temps":{"a":"}","b":2})"),
        with(R"(,"temps":{"a}":1,"b}}":2})"),
        // Escapes, nested values and other spellings.
        with(R"(,"temps":{"a\"}":1})"),
        with(R"(,"temps":{"a\\":1})"),
        with(R"(,"temps":{"a":{"b":1}})"),
        with(R"(,"temps":{"a":[1]})"),
        with(R"(,"temps":{"a{":1})"),
        with(R"(,"temps":[{"a":1}])"),
        with(R"(,"temps":5)"),
        with(R"(,"temps":null)"),
        with(R"(, "temps":{"a":1})"),
        "{" + std::string(R"("temps":{"a":1},)") + base + "}",
        with(R"(,"apps":[{"cpu":2,"name":"a","temps":{"x":1},"watts":1}])"),
        with(R"(,"unknown":{"a":1,"temps":{"x":1}})"),
        with(R"(,"note":"x,\"temps\":{}")"),
        with(R"(,"note":"x","temps":{"a":1},"temps":{"b":2})"),
        // Damaged lines stay damaged.
        with(R"(,"temps":{"a":1,"b)"),
        with(R"(,"temps":{"a":1,"b":2)"),
        with(R"(,"temps":{"a":1})") + "x",
        with(R"(,"temps":{"a":1} "x")"),
    };
    // Only temps is switched off, so the members around it are still decoded and a skip that
    // stopped too early or too late would disturb them.
    StatusFields fields = StatusFields::all();
    fields.temps = false;
    StatusLineDecoder decoder(fields);
    for (const auto& line : lines) {
        auto expected = Status::decode(line);
        // The reference reads temps as well, so they are removed from its answer before comparing.
        // When it refuses the line there is no record to change, and the decoder must refuse it
        // too.
        if (expected) expected->temps.reset();
        EXPECT_EQ(decoder.decode(line), expected) << line;
    }
}

namespace {

// Turns a full decode into the answer expected for `fields` by clearing each optional field not
// asked for. Required members are never touched. A new field in StatusFields needs its line here
// as well, or a decoder that rightly leaves it out would fail the comparison.
Status only(Status record, const StatusFields& fields) {
    if (!fields.temp) record.temp.reset();
    if (!fields.target) record.target.reset();
    if (!fields.error) record.error.reset();
    if (!fields.cpuTemp) record.cpuTemp.reset();
    if (!fields.gpuTemp) record.gpuTemp.reset();
    if (!fields.temps) record.temps.reset();
    if (!fields.gpu) record.gpu.reset();
    if (!fields.pressure) record.pressure.reset();
    if (!fields.plugged) record.plugged.reset();
    if (!fields.label) record.label.reset();
    if (!fields.apps) record.apps.reset();
    if (!fields.model) record.model.reset();
    if (!fields.readOnly) record.readOnly.reset();
    if (!fields.note) record.note.reset();
    if (!fields.rule) record.rule.reset();
    return record;
}

} // namespace

// The encoder's own lines take a shorter road than simdjson; on the edges of
// that road every decoder still answers as Status::decode does, whatever
// fields it asks for.
TEST(StatusLineDecoder, AgreesWithStatusDecodeOnTheEdgesOfTheEncodersForm) {
    // The values double as search text: cases below look for pieces such as "busy":23.5 or
    // "rpm":0.0 in the encoded line. Changing a value here means changing the cases that name it.
    // The all-zero second fan gives "rpm":0.0 a place of its own, apart from the first fan's 2460.
    Status full(text::fromEpochSeconds(1741604400.000123), 61.6, 23.5, Mode::performance, 45.4,
                true, {Status::FanInfo(2460, 2317, 7826, 3000), Status::FanInfo(0, 0, 0)},
                "SMC write refused");
    full.cpuTemp = -0.5;
    full.gpuTemp = 48.25;
    // Two cases search for "Te00":52.9,"Tp01" in one piece, to swap the names or to repeat one, so
    // these two sensors must stay neighbours in the encoded order.
    full.temps = std::map<std::string, double>{{"Te00", 52.9}, {"Tp01", 0}, {"Tp02", 0.125}};
    full.gpu = 12;
    full.pressure = -3;
    full.plugged = true;
    full.label = "test 3";
    full.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180}, {"kernel_task", 0, 0.1}};
    full.model = "Mac17,9";
    full.readOnly = "untested";
    // '~' is the last printable ASCII character and '!' the first after the blank, so the text
    // touches both ends of that range.
    full.note = "~!";
    full.rule = "ffmpeg running";
    const std::string encoded = full.encoded();
    // Returns the encoded line with the first occurrence of `from` exchanged, so each case differs
    // from the encoder's form in a single place.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string line = encoded;
        const size_t at = line.find(from);
        // Without this check a search text that no longer occurs would leave the line unchanged,
        // and its case would pass without testing anything. The expectation does not stop the
        // test, so the return below still has to handle npos, on which replace would throw.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    // Number cases sit where doubles stop being exact: 9007199254740992 is 2^53, the next integer
    // has no double of its own, and 1e22 is the last exact power of ten, so 1e23 is past it.
    // Pressure 2147483648 is one above the largest 32-bit int. The UTF-8 cases pair limits with
    // their neighbours: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 would be
    // U+110000; ED 9F BF is U+D7FF, and ED A0 80 would be a surrogate. One literal is split after
    // \xA9 because the hex escape would otherwise swallow the zeros that follow.
    const std::string lines[] = {
        encoded,
        replaced(R"("busy":23.5)", R"("busy":9007199254740992)"),
        replaced(R"("busy":23.5)", R"("busy":9007199254740993)"),
        replaced(R"("busy":23.5)", R"("busy":0.1234567890123456789)"),
        replaced(R"("busy":23.5)", R"("busy":0.12345678901234567890)"),
        replaced(R"("busy":23.5)", R"("busy":1234567890123456789.5)"),
        replaced(R"("busy":23.5)", R"("busy":-0)"),
        replaced(R"("busy":23.5)", R"("busy":0.0000000000000000000001)"),
        replaced(R"("busy":23.5)", R"("busy":1e2)"),
        replaced(R"("busy":23.5)", R"("busy":2.5E-1)"),
        replaced(R"("busy":23.5)", R"("busy":1.)"),
        replaced(R"("busy":23.5)", R"("busy":.5)"),
        replaced(R"("busy":23.5)", R"("busy":01)"),
        replaced(R"("busy":23.5)", R"("busy":-)"),
        replaced(R"("busy":23.5)", R"("busy":+1)"),
        replaced(R"("busy":23.5)", R"("busy":null)"),
        replaced(R"("busy":23.5)", R"("busy" : 23.5)"),
        replaced(R"("busy":23.5)", R"("busy":23.5,"busy":1)"),
        replaced(R"("busy":23.5)", R"("bu\u0073y":23.5)"),
        replaced(R"("pressure":-3)", R"("pressure":2.0)"),
        replaced(R"("pressure":-3)", R"("pressure":2.5)"),
        replaced(R"("pressure":-3)", R"("pressure":2147483648)"),
        replaced(R"("pressure":-3)", R"("pressure":"2")"),
        replaced(R"("plugged":true)", R"("plugged":tru)"),
        replaced(R"("plugged":true)", R"("plugged":false)"),
        replaced(R"("plugged":true)", R"("plugged":1)"),
        replaced(R"("safety":true)", R"("safety":null)"),
        replaced(R"("mode":"performance")", R"("mode":"fast")"),
        replaced(R"("mode":"performance")", R"("mode":"perform\u0061nce")"),
        replaced(R"("note":"~!")", R"("note":"a\"b")"),
        replaced(R"("note":"~!")", R"("note":"custom curve \"40:20,x\" is invalid")"),
        replaced(R"("note":"~!")", R"("note":"\\\/\b\f\n\r\t\"")"),
        replaced(R"("note":"~!")", R"("note":"\u0000\u001f\u001F\u007f\u0041")"),
        replaced(R"("note":"~!")", "\"note\":\"\\n\xC3\xA9\\u00e9\""),
        replaced(R"("note":"~!")", R"("note":"\u0080\u00e9\ud83d\ude00")"),
        replaced(R"("note":"~!")", R"("note":"\x")"),
        replaced(R"("note":"~!")", R"("note":"\u00")"),
        replaced(R"("note":"~!")", R"("note":"\u00g0")"),
        replaced(R"("note":"~!")", R"("note":"a\")"),
        replaced(R"("note":"~!")", "\"note\":\"\\n\xFF\""),
        replaced(R"("note":"~!")", "\"note\":\"\\n\x01\""),
        replaced(R"("name":"Xcode")", R"("name":"X\"code\\")"),
        replaced(R"("Te00":52.9)", R"("T\"00":52.9)"),
        replaced(R"("note":"~!")", R"("note":"\u00e9")"),
        replaced(R"("note":"~!")", "\"note\":\"\xC3\xA9\""),
        replaced(R"("note":"~!")", "\"note\":\"\x7F\""),
        replaced(R"("note":"~!")", "\"note\":\"\xFF\""),
        replaced(R"("name":"Xcode")", "\"name\":\"na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xEF\xBF\xBF \xF4\x8F\xBF\xBF \xED\x9F\xBF\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xC0\x80\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xC1\xBF\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xE0\x9F\xBF\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xED\xA0\x80\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xF0\x8F\xBF\xBF\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xF4\x90\x80\x80\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xF5\x80\x80\x80\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xE2\x82\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\xE2\x82x\""),
        replaced(R"("name":"Xcode")", "\"name\":\"\x80\""),
        replaced(R"("Te00":52.9)", "\"T\xC3\xA9"
                                   "00\":52.9"),
        replaced(R"("note":"~!")", "\"note\":\"a\tb\""),
        replaced(R"("note":"~!")", R"("note":null)"),
        replaced(R"("note":"~!")", R"("note":"~!","zzz":1)"),
        replaced(R"("name":"Xcode")", R"("name":"Xcode","name":"X")"),
        replaced(R"("name":"Xcode")", R"("name":"Xcode","extra":1)"),
        replaced(R"(,"watts":4.25)", ""),
        replaced(R"("watts":4.25)", R"("watts":"4.25")"),
        replaced(R"("apps":[)", R"("apps":[1,)"),
        replaced(R"("apps":[)", R"("apps":[],"x":[)"),
        replaced(R"("max":7826.0,)", ""),
        replaced(R"(,"target":3000.0)", ""),
        replaced(R"("target":3000.0)", R"("target":null)"),
        replaced(R"("rpm":0.0)", R"("rpm":0.0,"rpm":1)"),
        replaced(R"("fans":[)", R"("fans":[],"f":[)"),
        replaced(R"("Te00":52.9,"Tp01")", R"("Tp01":52.9,"Te00")"),
        replaced(R"("Te00":52.9,"Tp01")", R"("Tp01":52.9,"Tp01")"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e-07)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1.25E+22)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":9007199254740993e-22)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e23)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e-400)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e400)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e00002)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e)"),
        replaced(R"("Tp02":0.125)", R"("Tp02":1e+)"),
        replaced(R"("Te00":52.9)", R"("Te00":"hot")"),
        replaced(R"("Te00":52.9)", R"("Te00":{})"),
        replaced(R"("temps":{)", R"("temps":{},"t":{)"),
        replaced(R"("time":)", R"("time": )"),
        encoded + " ",
        encoded + "x",
        encoded.substr(0, encoded.size() - 1),
        "\xEF\xBB\xBF" + encoded,
        R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5,"apps":[],"temps":{}})",
        R"({"busy":5,"fans":[],"mode":"auto","safety":false})",
    };
    StatusFields report = StatusFields::none();
    // A small mixed choice: a number, an integer and a list are read while the text fields and
    // temps are passed over.
    report.temp = report.pressure = report.apps = true;
    StatusFields allButTemps = StatusFields::all();
    allButTemps.temps = false;
    const StatusFields fieldSets[] = {StatusFields::all(), StatusFields::none(), report,
                                      allButTemps};
    for (const auto& fields : fieldSets) {
        // A fresh decoder for each choice of fields, then shared by its lines, so scan and
        // simdjson answers alternate on the same storage.
        StatusLineDecoder decoder(fields);
        for (const auto& line : lines) {
            const auto expected = Status::decode(line);
            const auto got = decoder.decode(line);
            // Where the reference has a record, every choice of fields must give that record cut
            // down to it. Where the reference refuses, only a decoder that reads temps, note and
            // apps must refuse too, because the others may pass over the damaged value unread. Of
            // the four choices only the one with all fields qualifies, and for the rest a refused
            // line is not checked.
            if (expected) {
                EXPECT_EQ(got, only(*expected, fields)) << line;
            } else if (fields.temps && fields.note && fields.apps) {
                EXPECT_FALSE(got) << line;
            }
        }
    }
    // Compares with the record that was encoded and not with another decoder, since two decoders
    // could agree on the same mistake.
    EXPECT_EQ(StatusLineDecoder().decode(encoded), full);
}

// A record decoded into again reuses its storage; the answer is each line's.
TEST(StatusLineDecoder, DecodingIntoTheSameRecordAnswersEachLine) {
    // Leaves the object open: each case closes it, after adding members or directly.
    const std::string base = R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5)";
    // The order matters, as each line meets what the one before it left. After sensors a, b and c
    // the second line has only a and b, so c and the app must vanish; the third drops b and brings
    // c and d. Later lines repeat a name, reverse the order, empty the map, put two apps where
    // there were none and give a sensor a text value. The bare line at the end must clear the
    // three sensors read just before it.
    const std::string lines[] = {
        base + R"(,"apps":[{"cpu":1,"name":"a","watts":2}],"temps":{"a":1,"b":2,"c":3}})",
        base + R"(,"temps":{"a":4,"b":5}})",
        base + R"(,"apps":[],"temps":{"a":6,"c":7,"d":8}})",
        base + R"(,"temps":{"a":6,"a":7}})",
        base + R"(,"temps":{"b":1,"a":2}})",
        base + R"(,"temps":{}})",
        base + R"(,"temps":{"b":9}})",
        base + R"(,"apps":[{"cpu":1,"name":"a","watts":2},{"cpu":3,"name":"b","watts":4}]})",
        base + R"(,"temps":{"a":1,"b":"x"}})",
        base + R"(,"temps":{"a":1,"b":2,"c":3}})",
        base + "}",
    };
    StatusLineDecoder decoder;
    // Declared outside the loop on purpose: it is never reset between lines, so clearing old
    // values is left to the decoder.
    Status record(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {});
    for (const auto& line : lines) {
        // decodeInPlace does not copy, so the caller supplies the readable bytes after the line.
        // They count in the capacity only.
        std::string padded = line + std::string(StatusLineDecoder::padding, ' ');
        // Stops the test on a refusal, because the record is then unspecified and comparing it
        // would mean nothing. It also states that every line here decodes, including those with a
        // repeated name or a text value in temps.
        ASSERT_TRUE(decoder.decodeInPlace(padded.data(), line.size(), padded.size(), record))
            << line;
        EXPECT_EQ(std::optional<Status>(record), Status::decode(line)) << line;
    }
}

// A line is read up to its length and no further, whatever follows it: here
// digits up to the last readable byte, which a number would run into.
TEST(StatusLineDecoder, ReadsNothingPastTheLinesEnd) {
    // Ends right after the colon of "time", so whatever a case adds is the last value and touches
    // the bytes beyond the line.
    const std::string base = R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":)";
    // With sevens behind it, "1" would read on as 1777 and so forth, "1." would gain decimals,
    // "1.5e" an exponent, and the bare base a whole number. Only the first case closes its object.
    const std::string lines[] = {base + "1.5}", base, base + "1", base + "1.", base + "1.5e"};
    StatusLineDecoder decoder;
    for (const auto& line : lines) {
        // The buffer is exactly the line plus the promised padding, so a read beyond that leaves
        // the allocation, where a memory checker can catch it.
        const size_t capacity = line.size() + StatusLineDecoder::padding;
        const auto buffer = std::make_unique<char[]>(capacity);
        std::memcpy(buffer.get(), line.data(), line.size());
        // Fills the padding to its last byte, so no blank or zero byte is there to stop a number
        // that runs on.
        std::memset(buffer.get() + line.size(), '7', StatusLineDecoder::padding);
        Status record(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {});
        const bool decoded = decoder.decodeInPlace(buffer.get(), line.size(), capacity, record);
        // The record counts only when decoding succeeded; otherwise absent stands in for it. The
        // reference gets the string itself, which ends where the line ends and holds none of the
        // sevens.
        EXPECT_EQ(decoded ? std::optional<Status>(record) : std::nullopt, Status::decode(line))
            << line;
    }
}
