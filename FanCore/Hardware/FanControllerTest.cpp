/*
 * Exercises FanController against an SMCKeyTable installed in place of the SMC service, checking
 * what it reads, what it writes and in which order. The Controller fixture installs the table
 * before each of its tests, and make() builds a controller whose pauses are recorded in `sleeps`.
 * A test fills the table, calls make(), acts, then compares results, the table's write log, its
 * call count or the text of an SMCError. Loops that build a controller per case first drop the old
 * one and empty the table, since both are shared by all cases of a test.
 */
#include "FanCore/Hardware/FanController.h"

#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/SMC/SMCValue.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<std::string, Bytes>>;

// The brace lists passed to addFan rely on this field order: {2400, 2317, 7826, 3000, 1} turns at
// 2400, may run from 2317 to 7826, aims for 3000 and has mode 1.
struct FanKeys {
    double actual, min, max, target;
    uint8_t mode;
};

// Builds each key name from "F", the index and a suffix, so i = 1 gives F1Ac, F1Mn, F1Mx, F1Tg and
// F1md. Speeds are narrowed to float, so tests that compare them exactly use values a float can
// hold, such as 1200.5.
void addFan(SMCKeyTable& table, int i, const FanKeys& fan, const char* modeSuffix = "md") {
    const std::string f = "F" + std::to_string(i);
    table.setFlt(f + "Ac", float(fan.actual));
    table.setFlt(f + "Mn", float(fan.min));
    table.setFlt(f + "Mx", float(fan.max));
    table.setFlt(f + "Tg", float(fan.target));
    table.setUI8(f + modeSuffix, fan.mode);
}

// Two fans with lower-case mode keys, as on a Mac17,9.
void addTwoFans(SMCKeyTable& table, uint8_t mode = 0, const char* modeSuffix = "md") {
    table.setUI8("FNum", 2);
    addFan(table, 0, {2400, 2317, 7826, 2317, mode}, modeSuffix);
    addFan(table, 1, {2500, 2317, 7826, 2317, mode}, modeSuffix);
}

class Controller : public ::testing::Test {
  protected:
    void SetUp() override { platform::useSMCService(&table); }
    void TearDown() override {
        // The controller goes first because its destruction closes the connection through the
        // installed service.
        controller.reset();
        platform::useSMCService(nullptr);
    }
    // Counts are reset last, so the calls made while opening do not show up in a test's totals.
    // The new controller is constructed before the assignment destroys an old one, which is why
    // loops call controller.reset() themselves before they touch the table.
    FanController& make() {
        controller = std::make_unique<FanController>();
        controller->sleeper = [this](double seconds) { sleeps.push_back(seconds); };
        table.resetCounts();
        return *controller;
    }
    SMCKeyTable table;
    std::unique_ptr<FanController> controller;
    std::vector<double> sleeps;
};

// Returns a copy of the SMCError that the action throws, or nothing when it returns normally.
// Exceptions of other types are not caught here and reach the test framework.
template <typename F> std::optional<SMCError> errorOf(F&& action) {
    try {
        action();
    } catch (const SMCError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(FanControllerKeys, PickModeKey) {
    struct Case {
        int index;
        std::set<std::string> existing;
        const char* key;
    };
    // The upper-case key wins when it exists and is also the answer when neither does; "md" is
    // chosen only when it alone exists. Fan 1 with just F0md present still gets F1Md, because
    // another fan's key does not count. Index 12 is written out in full, which makes a
    // five-character key.
    const Case cases[] = {
        {0, {"F0md"}, "F0md"},    {0, {"F0Md", "F0md"}, "F0Md"}, {0, {}, "F0Md"},
        {0, {"F0Md"}, "F0Md"},    {1, {"F1md"}, "F1md"},         {1, {"F0md"}, "F1Md"},
        {12, {"F12md"}, "F12md"},
    };
    for (const auto& c : cases) {
        const auto exists = [&](const std::string& key) { return c.existing.count(key) > 0; };
        EXPECT_EQ(FanController::pickModeKey(c.index, exists), c.key);
    }
}

TEST(FanControllerKeys, IsChipKey) {
    // Matching is case-sensitive on the first two characters: Tg0f passes where TG0P fails, and
    // Tp01 where tp01 fails. "TpXYZ" shows that the length is not checked, while "T" and the empty
    // key cover names too short to hold a prefix.
    const std::pair<const char*, bool> cases[] = {
        {"Tp01", true}, {"Te05", true}, {"Tg0f", true},  {"TC0P", false}, {"tp01", false},
        {"T", false},   {"", false},    {"TpXYZ", true}, {"FNum", false}, {"TG0P", false},
    };
    for (const auto& [key, chip] : cases)
        EXPECT_EQ(FanController::isChipKey(key), chip) << key;
}

TEST_F(Controller, ModeKeyProbesTheSMC) {
    struct Case {
        std::vector<const char*> keys;
        const char* modeKey;
    };
    const Case cases[] = {
        {{"F0md"}, "F0md"}, {{"F0Md", "F0md"}, "F0Md"}, {{}, "F0Md"}, {{"F0Md"}, "F0Md"}};
    for (const auto& c : cases) {
        controller.reset();
        for (const auto& key : table.keys())
            table.remove(key);
        // A value of 0 is enough, as the probe asks whether the key exists and not what it holds.
        for (const char* key : c.keys)
            table.setUI8(key, 0);
        EXPECT_EQ(make().modeKey(0), c.modeKey);
    }
}

TEST_F(Controller, CreationFailsWhenTheSMCCannotBeOpened) {
    table.failOpen(-1);
    // The constructor itself opens the SMC, so a refused open comes out of construction and leaves
    // no controller behind. That is why the test builds its own instead of calling make().
    const auto error = errorOf([] { FanController failing; });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "cannot open AppleSMC (code -1)");
}

TEST_F(Controller, FanReadsItsKeys) {
    table.setUI8("FNum", 3);
    addFan(table, 0, {2400, 2317, 7826, 3000, 1});
    // Fan 1 departs from fan 0 in several ways at once: a speed with a fraction, an upper-case
    // mode key, mode 2 and, after the next line, no target key.
    addFan(table, 1, {1200.5, 1000, 4900, 0, 2}, "Md");
    table.remove("F1Tg");
    addFan(table, 2, {0, 1000, 4900, 0, 0});
    table.remove("F2md");
    FanController& c = make();
    EXPECT_EQ(c.fan(0), (Fan{0, 2400, 2317, 7826, 3000, true}));
    // No target key reads as 0; a mode other than exactly 1 is automatic.
    EXPECT_EQ(c.fan(1), (Fan{1, 1200.5, 1000, 4900, 0, false}));
    // A missing mode key does not fail the read either: fan 2 comes back as automatic.
    EXPECT_EQ(c.fan(2), (Fan{2, 0, 1000, 4900, 0, false}));
}

TEST_F(Controller, FanFailsWithTheFirstSpeedError) {
    table.setUI8("FNum", 1);
    addFan(table, 0, {2400, 2317, 7826, 3000, 0});
    // Two keys are bad at the same time, a mistyped maximum and a missing minimum. The error names
    // F0Mn, so the minimum is read before the maximum; the F0Mx error shows only once F0Mn is
    // back. Code 132 is what the table answers for a key it lacks.
    table.set("F0Mx", "ch8*", {1});
    table.remove("F0Mn");
    FanController& c = make();
    const auto error = errorOf([&] { c.fan(0); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "cannot read SMC key F0Mn (code 132)");
    table.setFlt("F0Mn", 2317);
    EXPECT_STREQ(errorOf([&] { c.fan(0); })->what(), "SMC key F0Mx has unexpected type ch8*");
}

TEST_F(Controller, FansInOrderOrTheFirstFailure) {
    addTwoFans(table, 1);
    FanController& c = make();
    EXPECT_EQ(c.fans(), (std::vector<Fan>{{0, 2400, 2317, 7826, 2317, true},
                                          {1, 2500, 2317, 7826, 2317, true}}));
    // One unreadable fan fails the whole list, and the fan already read is not returned.
    table.remove("F1Ac");
    EXPECT_STREQ(errorOf([&] { c.fans(); })->what(), "cannot read SMC key F1Ac (code 132)");
    // F1Ac is still missing, but without FNum the count is 0, so no fan is read and the list is
    // empty instead of an error.
    table.remove("FNum");
    EXPECT_TRUE(c.fans().empty());
}

TEST_F(Controller, FanCount) {
    struct Case {
        std::function<void()> arrange;
        int count;
    };
    // Fractions are cut off (2.7 gives 2), a negative count or NaN gives 0 and infinity is held to
    // 255. A wrong type or a missing key gives 0 rather than an error. All cases run on one
    // controller, so the count has to be read afresh on each call.
    const Case cases[] = {
        {[&] { table.setUI8("FNum", 2); }, 2},
        {[&] { table.setFlt("FNum", 2.7f); }, 2},
        {[&] { table.setFlt("FNum", -1); }, 0},
        {[&] { table.setFlt("FNum", NAN); }, 0},
        {[&] { table.setFlt("FNum", INFINITY); }, 255},
        {[&] { table.set("FNum", "ch8*", {2}); }, 0},
        {[&] { table.remove("FNum"); }, 0},
    };
    FanController& c = make();
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].arrange();
        EXPECT_EQ(c.fanCount(), cases[i].count) << "case " << i;
    }
}

// Answers like the table but fails reads (command 5) of some keys.
class FailingReads final : public platform::SMCService {
  public:
    FailingReads(SMCKeyTable& table, std::set<std::string> keys)
        : table_(table), keys_(std::move(keys)) {}
    int32_t open(uint32_t* connection) override { return table_.open(connection); }
    int32_t close(uint32_t connection) override { return table_.close(connection); }
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        const std::string key = smcrecord::fourCCText(smcrecord::load32(request, 0));
        // Just the read command is refused. Other requests about the same key go through to the
        // table, so the key is still listed with its type and fails only when its value is wanted.
        if (request[smcrecord::commandOffset] == smcrecord::readKey && keys_.count(key)) {
            return int32_t(0xE00002BC);
        }
        return table_.call(connection, request, reply);
    }

  private:
    // Borrowed, so the table must outlive this object.
    SMCKeyTable& table_;
    std::set<std::string> keys_;
};

TEST_F(Controller, ChipKeysAreFoundOnceInIndexOrder) {
    table.addKeyCount();
    table.setFlt("Tg0f", 50);
    table.setFlt("TC0P", 50);  // not a chip key
    table.setSP78("Tp02", 50); // not a float
    table.setFlt("Tp01", 50);
    table.setFlt("Tp0X", 50); // listed, but its read fails
    table.setFlt("Te05", 50);
    FailingReads service(table, {"Tp0X"});
    // Replaces the table that SetUp installed, and has to come before make() so that the
    // controller opens and reads through the failing service.
    platform::useSMCService(&service);
    FanController& c = make();
    // The order is that in which the keys were added; sorting by name would put Te05 first.
    const std::vector<std::string> expected{"Tg0f", "Tp01", "Te05"};
    EXPECT_EQ(c.chipKeys(), expected);

    // A chip key added after the first search is not picked up. The list was kept, so asking again
    // costs no SMC call.
    table.setFlt("Tp09", 50);
    table.resetCounts();
    EXPECT_EQ(c.chipKeys(), expected);
    EXPECT_EQ(table.calls(), 0u);
    controller.reset(); // closes through `service` while it lives
}

TEST_F(Controller, ChipTemperatures) {
    using Readings = std::vector<std::pair<const char*, float>>;
    using Rounded = std::map<std::string, double>;
    struct Case {
        Readings readings;
        // Not rounded, so expectations widen the same float: double(129.9f) differs from 129.9.
        std::optional<double> hottest;
        FanController::ChipTemps temps;
    };
    // Readings of 4.9, 130, -40 and NaN are dropped, while 5.01 and 129.9 count. chipTemp and
    // cpuTemp give the raw maximum over all chip keys, even when only Tg keys exist. chipTemps
    // rounds to one decimal, 61.25 to 61.3 and 61.24 to 61.2, and keeps two maxima: one over Tp
    // and Te keys, one over Tg keys, each absent when no such reading is left.
    const Case cases[] = {
        {{{"Tp01", 4.9f}, {"Tg01", 130.0f}}, std::nullopt, {}},
        {{{"Tp01", 61.25f}, {"Te01", 61.24f}, {"Tg01", 55}},
         61.25,
         {Rounded{{"Tp01", 61.3}, {"Te01", 61.2}, {"Tg01", 55}}, 61.3, 55}},
        {{{"Tg01", 70.5f}, {"Tg02", 72.25f}},
         72.25,
         {Rounded{{"Tg01", 70.5}, {"Tg02", 72.3}}, std::nullopt, 72.3}},
        {{{"Tp01", 5.01f}, {"Te01", 129.9f}, {"Tp02", -40}},
         double(129.9f),
         {Rounded{{"Tp01", 5.0}, {"Te01", 129.9}}, 129.9, std::nullopt}},
        {{{"Tp01", NAN}, {"Tp02", 45.04f}},
         double(45.04f),
         {Rounded{{"Tp02", 45.0}}, 45.0, std::nullopt}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        controller.reset();
        for (const auto& key : table.keys())
            table.remove(key);
        table.addKeyCount();
        for (const auto& [key, value] : cases[i].readings)
            table.setFlt(key, value);
        FanController& c = make();
        EXPECT_EQ(c.chipTemp(), cases[i].hottest) << "case " << i;
        EXPECT_EQ(c.cpuTemp(), cases[i].hottest) << "case " << i;
        EXPECT_EQ(c.chipTemps(), cases[i].temps) << "case " << i;
    }
}

TEST_F(Controller, SensorsThatVanishAreSkipped) {
    table.addKeyCount();
    table.setFlt("Tp01", 80);
    table.setFlt("Tp02", 60);
    FanController& c = make();
    // Asking for the keys now fixes the list at two, so the removal below hits a sensor the
    // controller already knows. Its failed read is passed over and the maximum comes from the
    // remaining one.
    ASSERT_EQ(c.chipKeys().size(), 2u);
    table.remove("Tp01");
    EXPECT_EQ(c.chipTemp(), 60);
    EXPECT_EQ(c.chipTemps().all, (std::map<std::string, double>{{"Tp02", 60}}));
}

TEST_F(Controller, SMCCallsPerReading) {
    // Reading the fans: two calls for "FNum", then per fan five keys of two
    // calls each, plus the mode key probe: two calls when F<i>Md exists,
    // three when only F<i>md does (one refused key information first).
    struct Case {
        const char* modeSuffix;
        size_t fanCalls;
    };
    // For the two fans this comes to 26 calls with "Md" and 28 with "md".
    for (const Case c : {Case{"Md", 2 + 2 * (10 + 2)}, Case{"md", 2 + 2 * (10 + 3)}}) {
        controller.reset();
        for (const auto& key : table.keys())
            table.remove(key);
        addTwoFans(table, 0, c.modeSuffix);
        table.addKeyCount();
        for (int i = 0; i < 65; ++i)
            table.setFlt("Tp" + std::to_string(10 + i), 50);
        FanController& f = make();
        // Finding the keys is done before counting starts, so the totals below hold only the
        // readings: 65 sensors at two calls each, 130 calls.
        f.chipKeys();

        table.resetCounts();
        f.chipTemps();
        EXPECT_EQ(table.calls(), 2u * 65);
        table.resetCounts();
        f.chipTemp();
        EXPECT_EQ(table.calls(), 2u * 65);
        table.resetCounts();
        f.fans();
        EXPECT_EQ(table.calls(), c.fanCalls) << c.modeSuffix;
    }
}

using Filter = SMCKeyTable::WriteFilter;

TEST_F(Controller, SetManual) {
    const Bytes on{1};
    const Bytes target = smcvalue::flt(3000);
    int modeWrites = 0;
    // Refuses mode writes with 0x86 until `accepted` attempts were made; the
    // last of 101 refusals carries 0x88 so it can be told from the first.
    const auto refuseMode = [&](int accepted) -> Filter {
        // `accepted` is the number of the attempt that succeeds: refuseMode(4) refuses attempts 1
        // to 3 and takes the 4th, and refuseMode(1000) outlasts every retry. The counter is shared
        // by all these filters, so the loop sets it to 0 for each case.
        return [&modeWrites, accepted](std::string_view key, const Bytes&) -> uint8_t {
            if (key != "F0md") return 0;
            ++modeWrites;
            if (modeWrites >= accepted) return 0;
            return modeWrites == 101 ? 0x88 : 0x86;
        };
    };
    struct Case {
        const char* name;
        uint8_t mode;
        bool ftst;
        Filter filter;
        // Accepted writes in order; a refused write leaves no entry.
        Writes writes;
        std::vector<double> sleeps;
        const char* error; // null when setManual succeeds
    };
    const std::vector<double> hundredPolls(100, 0.1);
    // The mode is tried once directly. If that is refused and Ftst exists, Ftst is set to 1 and
    // the mode is tried up to 100 more times, with a 0.1 second pause after each refusal. With
    // refuseMode(4), attempts 2 and 3 are each followed by a pause and attempt 4 succeeds, hence
    // two pauses. After 101 refusals the last error is thrown, code 136 and not 134. The target is
    // written only once the fan is manual.
    const Case cases[] = {
        {"already manual", 1, false, nullptr, {{"F0Tg", target}}, {}, nullptr},
        {"accepted", 0, true, nullptr, {{"F0md", on}, {"F0Tg", target}}, {}, nullptr},
        {"refused, no Ftst",
         0,
         false,
         refuseMode(1000),
         {},
         {},
         "cannot write SMC key F0md (code 134)"},
        {"accepted on the 3rd retry",
         0,
         true,
         refuseMode(4),
         {{"Ftst", on}, {"F0md", on}, {"F0Tg", target}},
         {0.1, 0.1},
         nullptr},
        {"refused 101 times",
         0,
         true,
         refuseMode(1000),
         {{"Ftst", on}},
         hundredPolls,
         "cannot write SMC key F0md (code 136)"},
        {"Ftst refused",
         0,
         true,
         [](std::string_view key, const Bytes&) -> uint8_t {
             // The two refusals carry different codes, so the text proves that the error thrown is
             // the one from Ftst. No pause is recorded, as the mode is not tried again.
             return key == "Ftst" ? 0x87 : key == "F0md" ? 0x86 : 0;
         },
         {},
         {},
         "cannot write SMC key Ftst (code 135)"},
        {"target refused",
         0,
         false,
         [](std::string_view key, const Bytes&) -> uint8_t { return key == "F0Tg" ? 0x86 : 0; },
         {{"F0md", on}},
         {},
         "cannot write SMC key F0Tg (code 134)"},
    };
    for (const auto& c : cases) {
        controller.reset();
        for (const auto& key : table.keys())
            table.remove(key);
        addTwoFans(table, c.mode);
        if (c.ftst) table.setUI8("Ftst", 0);
        table.setWriteFilter(c.filter);
        // The write log, the attempt counter and the recorded pauses outlive a case and must start
        // empty.
        table.clearWrites();
        modeWrites = 0;
        sleeps.clear();
        FanController& f = make();
        const auto error = errorOf([&] { f.setManual(0, 3000); });
        EXPECT_EQ(table.writes(), c.writes) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        if (c.error) {
            ASSERT_TRUE(error) << c.name;
            // Only the start of the text: the sudo hint depends on who runs the test.
            EXPECT_EQ(std::string(error->what()).substr(0, strlen(c.error)), c.error) << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, so an empty error is
            // never dereferenced.
            EXPECT_FALSE(error) << c.name << ": " << error->what();
        }
    }
}

TEST_F(Controller, SetManualWritesTheTargetUnchanged) {
    addTwoFans(table, 1);
    FanController& f = make();
    // 9000 lies above the fan's maximum of 7826 and is still written as given. Fan 1 is already
    // manual, so no mode write comes first.
    f.setManual(1, 9000);
    EXPECT_EQ(table.writes(), (Writes{{"F1Tg", smcvalue::flt(9000)}}));
}

TEST_F(Controller, RestoreAuto) {
    const Bytes off{0};
    const Bytes minimum = smcvalue::flt(2317);
    // Refuses fan 1's mode writes: `times` of them, then accepts.
    const auto refuseFan1 = [](int times) -> Filter {
        // The filter is copied as a std::function, and the shared pointer makes all copies advance
        // one counter. Each refuseFan1 call makes its own, so nothing needs resetting between
        // cases.
        auto count = std::make_shared<int>(0);
        return [count, times](std::string_view key, const Bytes&) -> uint8_t {
            if (key != "F1md") return 0;
            return ++*count <= times ? 0x86 : 0;
        };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Filter filter;
        Writes writes;
        std::vector<double> sleeps;
    };
    // Every fan's mode is set to 0 first, then Ftst if it exists. If a fan refused, there is one
    // pause of 0.5 seconds, however many refused, and those fans are tried again. A fan that
    // refuses twice and still reads manual is parked by writing its minimum, 2317, as its target.
    // One that reads automatic, or whose minimum cannot be read, gets no target.
    const Case cases[] = {
        {"both fans back", [] {}, nullptr, {{"F0md", off}, {"F1md", off}, {"Ftst", off}}, {}},
        {"without Ftst",
         [&] { table.remove("Ftst"); },
         nullptr,
         {{"F0md", off}, {"F1md", off}},
         {}},
        {"fan 1 takes the retry",
         [] {},
         refuseFan1(1),
         {{"F0md", off}, {"Ftst", off}, {"F1md", off}},
         {0.5}},
        {"fan 1 stays manual: parked",
         [] {},
         refuseFan1(1000),
         {{"F0md", off}, {"Ftst", off}, {"F1Tg", minimum}},
         {0.5}},
        {"fan 1 refuses but reads automatic",
         [&] { table.setUI8("F1md", 0); },
         refuseFan1(1000),
         {{"F0md", off}, {"Ftst", off}},
         {0.5}},
        {"fan 1 without a minimum",
         [&] { table.remove("F1Mn"); },
         refuseFan1(1000),
         {{"F0md", off}, {"Ftst", off}},
         {0.5}},
        {"both stay manual: one pause, both parked",
         [] {},
         [](std::string_view key, const Bytes&) -> uint8_t {
             return key == "F0md" || key == "F1md" ? 0x86 : 0;
         },
         {{"Ftst", off}, {"F0Tg", minimum}, {"F1Tg", minimum}},
         {0.5}},
        {"park refused too",
         [] {},
         [](std::string_view key, const Bytes&) -> uint8_t {
             return key == "F1md" || key == "F1Tg" ? 0x86 : 0;
         },
         {{"F0md", off}, {"Ftst", off}},
         {0.5}},
        {"no fan count", [&] { table.remove("FNum"); }, nullptr, {{"Ftst", off}}, {}},
        {"no fan count, no Ftst",
         [&] {
             // Without a count no fan is written to, yet Ftst is still cleared when it exists.
             table.remove("FNum");
             table.remove("Ftst");
         },
         nullptr,
         {},
         {}},
        {"SMC gone", [&] { table.failCalls(int32_t(0xE00002ED)); }, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        controller.reset();
        for (const auto& key : table.keys())
            table.remove(key);
        addTwoFans(table, 1);
        table.setUI8("Ftst", 1);
        table.failCalls(0);
        // Runs after the defaults, both fans manual and Ftst at 1, so that a case can take keys
        // away or make calls fail. The failCalls(0) before it lifts a failure set by an earlier
        // case.
        c.arrange();
        table.setWriteFilter(c.filter);
        table.clearWrites();
        sleeps.clear();
        FanController& f = make();
        // A hand-back reports no failure to its caller, even when the SMC answers nothing or a
        // parking write is refused.
        EXPECT_NO_THROW(f.restoreAuto()) << c.name;
        EXPECT_EQ(table.writes(), c.writes) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
    }
    table.failCalls(0);
}

// After the SMC has been silent long enough for calls to give up without
// asking, a hand-back still asks: the SMC that answers again gets every fan
// back at once. The silence is measured on the transport's own clock, so
// this waits it out.
TEST_F(Controller, AHandBackAsksAnSMCThatWasSilent) {
    addTwoFans(table, 1);
    FanController& f = make();
    table.failCalls(platform::notResponding);
    EXPECT_EQ(f.fanCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    // This one asks, as one does every few seconds of silence, and is not
    // answered either: the next calls give up without asking.
    EXPECT_EQ(f.fanCount(), 0);
    table.failCalls(0);
    EXPECT_EQ(f.fanCount(), 0) << "a call that gives up while the SMC is taken as silent";

    table.clearWrites();
    f.restoreAuto();
    const Bytes off{0};
    // Ftst is not in this table, so only the two mode writes are expected.
    EXPECT_EQ(table.writes(), (Writes{{"F0md", off}, {"F1md", off}}));
    // The answered hand-back ended the silence, so ordinary calls ask the SMC again.
    EXPECT_EQ(f.fanCount(), 2);
}

TEST_F(Controller, HardwareProfileOfTheLiveMac) {
    addTwoFans(table);
    table.addKeyCount();
    for (const char* key : {"Tp01", "Te01", "Tg01"})
        table.setFlt(key, 50);
    FanController& f = make();
    // The model is that of the machine running the test, so it is compared with the same function
    // and not with a fixed name.
    EXPECT_EQ(
        f.hardwareProfile(),
        (HardwareProfile{FanController::model(), "md", false, 2, {2317, 2317}, {7826, 7826}, 3}));

    // A fan that cannot be read shrinks the speed lists, not the count.
    table.remove("F1Mx");
    // Holding 0 is enough for hasFtst to turn true, since it tells whether the key can be read.
    table.setUI8("Ftst", 0);
    // Fan 1 loses only its maximum but drops out of both lists, which keeps minimum and maximum at
    // the same position paired.
    EXPECT_EQ(f.hardwareProfile(),
              (HardwareProfile{FanController::model(), "md", true, 2, {2317}, {7826}, 3}));
}

TEST_F(Controller, HardwareProfileWithoutFansDoesNotProbeTheModeKey) {
    // This key would make a probe answer "md". With no FNum the count is 0 and the profile keeps
    // "Md", which shows that no probe took place.
    table.setUI8("F0md", 0);
    FanController& f = make();
    const HardwareProfile profile = f.hardwareProfile();
    EXPECT_EQ(profile.modeKeyCase, "Md");
    EXPECT_EQ(profile.fans, 0);
    EXPECT_TRUE(profile.fanMin.empty());
    EXPECT_EQ(profile.chipKeys, 0);
}

} // namespace
