/*
 * Checks the record's JSON text byte for byte, its decoding, its replacement on disk and the fans'
 * mean share. Two sample records serve nearly all of it: one with nothing optional and one with
 * every field set, which tests copy and then spoil or enlarge. File tests work in a temporary
 * folder made for each test and removed afterwards. The last file test runs a second process that
 * keeps rewriting the file while this one reads it.
 */
#include "FanCore/Control/Status.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A half second is exact in binary, so the value survives the trip through text unchanged.
const Instant t0 = text::fromEpochSeconds(1700000000.5);

Status minimal() {
    return Status(t0, std::nullopt, 5, Mode::automatic, std::nullopt, false, {});
}

// A record with every field present.
Status full() {
    // One fan has a target and the other none, so both forms of a fan entry are encoded.
    Status s(text::fromEpochSeconds(1741604400.123456), 61.6, 23.5, Mode::balanced, 45.4, true,
             {Status::FanInfo(2460, 2317, 7826, 3000), Status::FanInfo(1200, 2317, 7826)},
             "asleep");
    s.cpuTemp = 61.6;
    s.gpuTemp = 48.25;
    // Listed out of order on purpose; the encoding must put Tg05 before Tp01.
    s.temps = std::map<std::string, double>{{"Tp01", 55.5}, {"Tg05", 48.2}};
    s.gpu = 12;
    s.pressure = 2;
    s.plugged = true;
    s.label = "test 3";
    s.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180}, {"clang \"x\"", 1.5, 99.5}};
    s.model = "Mac17,9";
    s.readOnly = "untested model";
    s.note = "custom curve \"60:10\" is invalid; running balanced";
    s.rule = "22:00\u201307:00";
    return s;
}

// The raw bytes, so that a comparison also catches a stray newline or leftover tail.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StatusFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ventara-status-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

} // namespace

TEST(StatusEncoding, MinimalRecordHasOnlyTheRequiredKeysInOrder) {
    // Busy is a double, so 5 is written as 5.0.
    EXPECT_EQ(minimal().encoded(),
              R"({"busy":5.0,"fans":[],"mode":"auto","safety":false,"time":1700000000.5})");
}

TEST(StatusEncoding, FullRecordSortsKeysAtEveryLevel) {
    // Adjacent raw strings join into one line. Quotes inside names come out escaped, while the
    // dash in the rule is written as plain UTF-8 and not as an escape.
    EXPECT_EQ(
        full().encoded(),
        R"({"apps":[{"cpu":180.0,"name":"Xcode","watts":4.25},)"
        R"({"cpu":99.5,"name":"clang \"x\"","watts":1.5}],"busy":23.5,"cpuTemp":61.6,)"
        R"("error":"asleep","fans":[{"max":7826.0,"min":2317.0,"rpm":2460.0,"target":3000.0},)"
        R"({"max":7826.0,"min":2317.0,"rpm":1200.0}],"gpu":12.0,"gpuTemp":48.25,)"
        R"("label":"test 3","mode":"balanced","model":"Mac17,9",)"
        R"("note":"custom curve \"60:10\" is invalid; running balanced","plugged":true,)"
        R"("pressure":2,"readOnly":"untested model","rule":"22:00–07:00","safety":true,)"
        R"("target":45.4,)"
        R"("temp":61.6,"temps":{"Tg05":48.2,"Tp01":55.5},"time":1741604400.123456})");
}

TEST(StatusEncoding, InvalidUTF8InNamesIsReplaced) {
    Status s = minimal();
    // The byte 0xFF never occurs in valid UTF-8. It must become U+FFFD, the bytes EF BF BD, so
    // that one odd app name does not cost the whole record.
    s.apps = std::vector<AppHeat>{{"bad\xff", 1, 2}};
    const auto decoded = Status::decode(s.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->apps->at(0).name, "bad\xEF\xBF\xBD");
}

TEST(StatusEncoding, NonFiniteNumberFailsTheWholeEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry names a field and a function that puts the bad value there. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    const std::vector<std::pair<const char*, void (*)(Status&, double)>> cases = {
        {"time", [](Status& s, double v) { s.time = text::fromEpochSeconds(v); }},
        {"busy", [](Status& s, double v) { s.busy = v; }},
        {"temp", [](Status& s, double v) { s.temp = v; }},
        {"target", [](Status& s, double v) { s.target = v; }},
        {"fan rpm", [](Status& s, double v) { s.fans.at(0).rpm = v; }},
        {"fan target", [](Status& s, double v) { s.fans.at(1).target = v; }},
        {"cpuTemp", [](Status& s, double v) { s.cpuTemp = v; }},
        {"gpuTemp", [](Status& s, double v) { s.gpuTemp = v; }},
        {"temps", [](Status& s, double v) { (*s.temps)["Tp01"] = v; }},
        {"gpu", [](Status& s, double v) { s.gpu = v; }},
        {"app watts", [](Status& s, double v) { s.apps->at(0).watts = v; }},
        {"app cpu", [](Status& s, double v) { s.apps->at(1).cpu = v; }},
    };
    for (const auto& [name, spoil] : cases) {
        for (double bad : {nan, inf, -inf}) {
            // A fresh record each time, so only one field is bad and the failure can be pinned on
            // it.
            Status s = full();
            spoil(s, bad);
            EXPECT_EQ(s.encoded(), "") << name << " = " << bad;
        }
    }
}

TEST(StatusDecoding, MinimalObjectDecodesWithEveryOptionalAbsent) {
    const auto s =
        Status::decode(R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":1700000000.5})");
    ASSERT_TRUE(s);
    // The text says 5 and the record holds 5.0; an integer in the JSON must read as the same
    // number.
    EXPECT_EQ(*s, minimal());
}

TEST(StatusDecoding, RoundTripsEveryField) {
    for (const Status& s : {minimal(), full()}) {
        const auto decoded = Status::decode(s.encoded());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, s);
        // Encoding again must give the same text, so a record passed on by a reader does not
        // drift.
        EXPECT_EQ(decoded->encoded(), s.encoded());
    }
}

TEST(StatusDecoding, AcceptsOrRejectsObjects) {
    // The required keys without braces, so that cases can add keys or surround the object with
    // other text.
    const std::string base = R"("busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5)";
    struct Case {
        std::string json;
        bool decodes;
    };
    // The accepted ones show that unknown keys, key order and outer whitespace do not matter;
    // "Busy" counts as unknown because keys are case-sensitive. Among the refused are a second
    // value after the object, zero bytes after it, a raw tab inside a string, and 1e400, which no
    // double can hold and which fails the parse even under an unknown key.
    const Case cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"extra":{"x":[1,null]},"Busy":"x"})", true},
        {R"({"time":1.5,"safety":false,"mode":"auto","fans":[],"busy":5})", true},
        {" {" + base + "}\r\n", true},
        {R"({"busy":5,"fans":[],"mode":"auto","time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":"auto","safety":null,"time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":"auto","safety":0,"time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":"turbo","safety":false,"time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":"Auto","safety":false,"time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":1,"safety":false,"time":1.5})", false},
        {R"({"busy":"5","fans":[],"mode":"auto","safety":false,"time":1.5})", false},
        {R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":"1.5"})", false},
        {R"({"busy":5,"fans":[],"mode":"auto","safety":false})", false},
        {R"({"busy":5,"fans":{},"mode":"auto","safety":false,"time":1.5})", false},
        {R"({"busy":5,"fans":[{"rpm":1,"min":1}],"mode":"auto","safety":false,"time":1.5})", false},
        {R"({"busy":5,"fans":[{"rpm":1,"min":1,"max":null}],"mode":"auto","safety":false,"time":1})",
         false},
        {R"({"busy":5,"fans":[7],"mode":"auto","safety":false,"time":1.5})", false},
        {"{" + base + "} {}", false},
        {"{" + base, false},
        {"[{" + base + "}]", false},
        {"", false},
        {"null", false},
        {"{" + base + R"(,"x":1e400})", false},
        {"{" + base + ",\"note\":\"a\tb\"}", false},
        {"{" + base + "}" + std::string(2, '\0'), false},
        {"{" + base + "}" + std::string(1, '\0') + "{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Status::decode(c.json).has_value(), c.decodes) << c.json;
}

TEST(StatusDecoding, NullOrMistypedOptionalReadsAsAbsent) {
    const std::string base = R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5,)";
    // Besides nulls and plain type errors: 2.5 is not whole, 1e12 does not fit an int, and the app
    // entry lacks its cpu, which drops the whole list.
    const std::vector<std::string> extras = {
        R"("note":null)",         R"("note":3)",
        R"("temp":null)",         R"("temp":"61")",
        R"("pressure":2.5)",      R"("pressure":1e12)",
        R"("plugged":"yes")",     R"("temps":{"Tp01":"x"})",
        R"("temps":[1])",         R"("apps":[{"name":"a","watts":1}])",
        R"("apps":{"name":"a"})", R"("target":false)",
        R"("readOnly":["x"])",    R"("label":null)",
    };
    for (const auto& extra : extras) {
        const auto s = Status::decode(base + extra + "}");
        ASSERT_TRUE(s) << extra;
        // Encoding again shows in one comparison that the bad key was dropped and no other field
        // was touched.
        EXPECT_EQ(s->encoded(), R"({"busy":5.0,"fans":[],"mode":"auto","safety":false,"time":1.5})")
            << extra;
    }
}

TEST(StatusDecoding, PressureAcceptsAnyIntegralNumber) {
    const auto s = Status::decode(
        R"({"busy":5,"fans":[],"mode":"auto","safety":false,"time":1.5,"pressure":3.0})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pressure, 3);
}

TEST_F(StatusFile, WriteReplacesTheFileWithMode0644WhateverTheUmask) {
    const std::string path = dir + "/status.json";
    {
        // The unnamed stream closes at the end of the statement, so the stale text is on disk
        // before the mode changes.
        std::ofstream(path + ".tmp") << "stale";
        chmod((path + ".tmp").c_str(), 0600);
    }
    // This umask alone would cut 0644 down to 0600. It belongs to the whole process, so it is put
    // back before any assertion can leave the test.
    const mode_t old = umask(077);
    full().write(path);
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and cuts off the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(path), full().encoded());
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(Status::read(path), full());
}

TEST_F(StatusFile, FailedEncodingLeavesTheOldFileAndNoTemporary) {
    const std::string path = dir + "/status.json";
    minimal().write(path);
    Status bad = full();
    bad.busy = std::numeric_limits<double>::quiet_NaN();
    // The encoding is empty, so the write returns before a temporary file is even opened.
    bad.write(path);
    EXPECT_EQ(readFile(path), minimal().encoded());
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(StatusFile, WriteIntoAMissingFolderDoesNothing) {
    const std::string path = dir + "/missing/status.json";
    // Opening the temporary file fails, as creating a file does not create its folder.
    minimal().write(path);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST_F(StatusFile, ReadAnswersAbsentForMissingOrDamagedFiles) {
    EXPECT_FALSE(Status::read(dir + "/none.json"));
    // A folder in place of the file must also read as absent.
    EXPECT_FALSE(Status::read(dir));
    const std::string torn = minimal().encoded();
    // Half of a valid record stands for a write that was cut off; it has no closing brace and
    // cannot parse.
    std::ofstream(dir + "/torn.json") << torn.substr(0, torn.size() / 2);
    EXPECT_FALSE(Status::read(dir + "/torn.json"));
}

// A reader beside a writer that replaces the file in a loop only ever sees
// whole records.
TEST_F(StatusFile, ReaderNeverSeesAHalfWrittenFile) {
    const std::string path = dir + "/status.json";
    Status small = minimal();
    Status large = full();
    // Starts from an empty map; the 400 entries make this record far longer than the small one, so
    // a partial or mixed file would not match either.
    large.temps.emplace();
    for (int i = 0; i < 400; ++i)
        (*large.temps)["T" + std::to_string(i)] = i + 0.5;
    // Written before the fork, so that even the reader's first read finds a file.
    small.write(path);

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The child stays in this loop until it is killed, so it never goes on to run the rest of the
    // tests.
    if (writer == 0) {
        for (;;) {
            small.write(path);
            large.write(path);
        }
    }
    std::optional<std::string> odd; // the first read that was neither record
    for (int i = 0; i < 3000 && !odd; ++i) {
        const auto s = Status::read(path);
        // An absent result equals neither record, so a failed read counts as odd too.
        if (s != small && s != large) odd = s ? s->encoded() : "a file that did not decode";
    }
    // The writer is stopped before the check, so it does not outlive a failed test. Waiting for it
    // also makes sure that it no longer creates files when the folder is removed.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(odd, std::nullopt);
}

TEST(FanShare, IsTheMeanShareOfTheFansRanges) {
    using Fan = Status::FanInfo;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Fan> fans;
        std::optional<double> share;
    };
    // In "two", 1000 of 4000 gives 0.25 and 2754.5 of 5509 gives 0.5. Speeds outside the range
    // count as 0 and 1, whose mean is 0.5. One fan without a usable range cancels the answer even
    // beside a good one.
    const Case cases[] = {
        {"no fans", {}, std::nullopt},
        {"one at the bottom", {Fan(1000, 1000, 5000)}, 0.0},
        {"two", {Fan(2000, 1000, 5000), Fan(5071.5, 2317, 7826)}, (0.25 + 0.5) / 2},
        {"under and over the range count as its ends",
         {Fan(0, 1000, 5000), Fan(9000, 1000, 5000)},
         0.5},
        {"a fan without a range", {Fan(2000, 1000, 5000), Fan(1200, 0, 0)}, std::nullopt},
        {"a range upside down", {Fan(2000, 5000, 1000)}, std::nullopt},
        {"a speed that is no number", {Fan(nan, 1000, 5000)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fanShare(c.fans), c.share);
    }
}
