/*
 * Checks how the arguments of a heat test become options: which values are taken, and which are
 * refused with what message. The tables go through TestOptions::parsed, which returns a refusal as
 * a string, so one process can try many lines; the death test at the end covers parse, which exits
 * instead. Accepted lines are compared as whole objects with the defaults plus the stated change,
 * so an option that disturbs another field fails too.
 */
#include "ventara/HeatTest/TestOptions.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// A refusal is recorded as a failure of the calling test, which then goes on with default options,
// so the later cases of a table still run.
TestOptions accepted(const Args& args) {
    auto result = TestOptions::parsed(args);
    if (const auto* message = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "refused with: " << *message;
        return TestOptions();
    }
    return std::get<TestOptions>(result);
}

uint64_t clockSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

TEST(TestOptions, DefaultsWithTheSeedFromTheClock) {
    // The seed cannot be known beforehand, so two clock readings bracket it. The bounds include
    // equality because all three often fall in the same whole second.
    const uint64_t before = clockSeconds();
    const TestOptions o = accepted({"test"});
    const uint64_t after = clockSeconds();
    EXPECT_EQ(o.workloads, Args{"cpu"});
    EXPECT_EQ(o.modes,
              (std::vector<Mode>{Mode::quiet, Mode::balanced, Mode::performance, Mode::max}));
    EXPECT_EQ(o.floors, std::vector<double>{0});
    EXPECT_EQ(o.repeats, 3);
    EXPECT_EQ(o.seconds, 60);
    EXPECT_EQ(o.idleMax, 300);
    EXPECT_EQ(o.coolMax, 300);
    EXPECT_EQ(o.room, std::nullopt);
    EXPECT_GE(o.seed, before);
    EXPECT_LE(o.seed, after);
}

TEST(TestOptions, AcceptedValues) {
    // Each case: the arguments after "test", and the defaults changed as expected.
    const std::pair<Args, std::function<void(TestOptions&)>> cases[] = {
        {{"--quick"},
         [](TestOptions& o) {
             o.modes = {Mode::balanced, Mode::max};
             o.repeats = 1;
             o.seconds = 30;
             o.idleMax = o.coolMax = 120;
         }},
        {{"--quick", "--modes", "quiet"},
         [](TestOptions& o) {
             // Only the modes change here; the other values stay those of --quick, so an explicit
             // option replaces its own field and not the whole preset.
             o.modes = {Mode::quiet};
             o.repeats = 1;
             o.seconds = 30;
             o.idleMax = o.coolMax = 120;
         }},
        // Explicit options win over --quick wherever it stands.
        {{"--seconds", "100", "--repeats", "2", "--quick"},
         [](TestOptions& o) {
             o.modes = {Mode::balanced, Mode::max};
             o.repeats = 2;
             o.seconds = 100;
             o.idleMax = o.coolMax = 120;
         }},
        {{"--workloads", "cpu,,mem"},
         [](TestOptions& o) {
             // An empty piece between commas is dropped, while a piece holding just a space is
             // refused, as "cpu, ,mem" below shows.
             o.workloads = {"cpu", "mem"};
         }},
        {{"--workloads", " mem ,\thalf,mem,"},
         [](TestOptions& o) {
             // Spaces and tabs around a name are trimmed, the trailing comma adds nothing, and the
             // order and the second mem are kept.
             o.workloads = {"mem", "half", "mem"};
         }},
        {{"--modes", "auto"}, [](TestOptions& o) { o.modes = {Mode::automatic}; }},
        {{"--modes", "max, quiet,max"},
         [](TestOptions& o) {
             o.modes = {Mode::max, Mode::quiet, Mode::max};
         }},
        {{"--floors", "0,30.5"},
         [](TestOptions& o) {
             o.floors = {0, 30.5};
         }},
        {{"--floors", "100, 1e1"},
         [](TestOptions& o) {
             // Floors stay in the order given and may use an exponent: 1e1 is 10. The whole-number
             // --seconds refuses 1e2.
             o.floors = {100, 10};
         }},
        {{"--repeats", "5"}, [](TestOptions& o) { o.repeats = 5; }},
        {{"--repeats", "+1"}, [](TestOptions& o) { o.repeats = 1; }},
        {{"--seconds", "20"}, [](TestOptions& o) { o.seconds = 20; }},
        {{"--seconds", "600"}, [](TestOptions& o) { o.seconds = 600; }},
        {{"--room", "45"}, [](TestOptions& o) { o.room = 45; }},
        {{"--room", "0"}, [](TestOptions& o) { o.room = 0; }},
        {{"--room", "21.5"}, [](TestOptions& o) { o.room = 21.5; }},
        {{"--seed", "0"}, [](TestOptions& o) { o.seed = 0; }},
        {{"--seed", "18446744073709551615"}, [](TestOptions& o) { o.seed = UINT64_MAX; }},
        // A flag that ends the line leaves its field alone; the first one counts.
        {{"--seconds"}, [](TestOptions&) {}},
        {{"--seconds", "30", "--seconds", "40"}, [](TestOptions& o) { o.seconds = 30; }},
        {{"--seconds", "30", "--seconds", "1"}, [](TestOptions& o) { o.seconds = 30; }},
    };
    for (const auto& [tail, change] : cases) {
        Args args{"test"};
        args.insert(args.end(), tail.begin(), tail.end());
        TestOptions got = accepted(args);
        // This object reads the clock later than the parsed one, so its seed may be a second
        // ahead.
        TestOptions want;
        want.seed = got.seed; // the clock's seed has its own test
        // Must follow the copy of the seed: a --seed case sets its expected value here, and
        // copying afterwards would overwrite it with the parsed one, so the case would pass
        // whatever was parsed.
        change(want);
        EXPECT_EQ(got, want) << ::testing::PrintToString(tail);
    }

    // A negative zero would reach the run labels and files as "-0".
    const TestOptions zero = accepted({"test", "--room", "-0", "--floors", "-0"});
    // Negative zero compares equal to zero, so only the sign bit tells them apart. A missing room
    // becomes -1, which has the bit set and fails as well.
    EXPECT_FALSE(std::signbit(zero.room.value_or(-1)));
    EXPECT_FALSE(std::signbit(zero.floors.at(0)));
}

TEST(TestOptions, RefusedValuesNameTheOption) {
    // Many values sit just outside a limit: 19 and 601 for --seconds, or 18446744073709551616, one
    // more than a uint64_t holds. The nan cases matter because every ordered comparison with nan
    // is false, so a check for "below 0 or above 100" would let it through.
    const std::pair<Args, std::string> cases[] = {
        {{"--workloads", "CPU"}, "--workloads: pick from cpu,half,mem"},
        {{"--workloads", ","}, "--workloads: pick from cpu,half,mem"},
        {{"--workloads", ""}, "--workloads: pick from cpu,half,mem"},
        {{"--workloads", "cpu, gpu"}, "--workloads: pick from cpu,half,mem"},
        {{"--workloads", "cpu, ,mem"}, "--workloads: pick from cpu,half,mem"},
        {{"--modes", "custom"}, "--modes: pick from auto,quiet,balanced,performance,max"},
        {{"--modes", "quiet,custom"}, "--modes: pick from auto,quiet,balanced,performance,max"},
        {{"--modes", "Balanced"}, "--modes: pick from auto,quiet,balanced,performance,max"},
        {{"--modes", "quiet,loud"}, "--modes: pick from auto,quiet,balanced,performance,max"},
        {{"--modes", ",,"}, "--modes: pick from auto,quiet,balanced,performance,max"},
        {{"--floors", "101"}, "--floors: percents 0-100"},
        {{"--floors", "0,-1"}, "--floors: percents 0-100"},
        {{"--floors", "nan"}, "--floors: percents 0-100"},
        {{"--floors", "inf"}, "--floors: percents 0-100"},
        {{"--floors", "30%"}, "--floors: percents 0-100"},
        {{"--floors", ","}, "--floors: percents 0-100"},
        {{"--repeats", "0"}, "--repeats: 1-5"},
        {{"--repeats", "6"}, "--repeats: 1-5"},
        {{"--repeats", "2.5"}, "--repeats: 1-5"},
        {{"--repeats", " 3"}, "--repeats: 1-5"},
        {{"--repeats", "99999999999999999999"}, "--repeats: 1-5"},
        {{"--seconds", "19"}, "--seconds: 20-600"},
        {{"--seconds", "601"}, "--seconds: 20-600"},
        {{"--seconds", "1e2"}, "--seconds: 20-600"},
        {{"--room", "45.1"}, "--room: °C between 0 and 45"},
        {{"--room", "-0.5"}, "--room: °C between 0 and 45"},
        {{"--room", "nan"}, "--room: °C between 0 and 45"},
        {{"--room", "warm"}, "--room: °C between 0 and 45"},
        {{"--seed", "-1"}, "--seed: whole number"},
        {{"--seed", "1.5"}, "--seed: whole number"},
        {{"--seed", "18446744073709551616"}, "--seed: whole number"},
        {{"--seed", ""}, "--seed: whole number"},
        // Checked in a fixed order: the workloads before the seed.
        {{"--seed", "x", "--workloads", "gpu"}, "--workloads: pick from cpu,half,mem"},
        {{"--room", "99", "--seconds", "5"}, "--seconds: 20-600"},
    };
    for (const auto& [tail, message] : cases) {
        Args args{"test"};
        args.insert(args.end(), tail.begin(), tail.end());
        const auto result = TestOptions::parsed(args);
        const auto* got = std::get_if<std::string>(&result);
        // Fatal, since the next line dereferences the pointer, which is null when the variant
        // holds options; the first accepted case therefore ends the whole test.
        ASSERT_NE(got, nullptr) << ::testing::PrintToString(tail) << " was accepted";
        EXPECT_EQ(*got, message) << ::testing::PrintToString(tail);
    }
}

// parse ends its process, so the statement runs in a child whose exit status and standard error
// are checked. The preset sets one repeat, so the refusal also shows that the explicit 0 is what
// gets validated.
TEST(TestOptionsDeathTest, ParseEndsWithStatus2) {
    EXPECT_EXIT(TestOptions::parse({"test", "--quick", "--repeats", "0"}),
                ::testing::ExitedWithCode(2), "^ventara: --repeats: 1-5\n$");
}
