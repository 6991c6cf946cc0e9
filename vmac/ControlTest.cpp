/*
 * Checks the command grammar and the load-script reader through parseCommand and parseScript
 * alone, with no socket or running virtual Mac. Tables hold most of the accepted and refused
 * inputs. Each result is tested for its variant side with ASSERT before std::get, since std::get
 * throws on the wrong side and ASSERT leaves the test first.
 */
#include "vmac/Control.h"

#include <gtest/gtest.h>

using namespace vmac;
using Kind = Command::Kind;

// Each row lists every compared field, so a command that also changed a field it doesn't use would
// fail too. The load action and the steps aren't compared here.
TEST(Control, ReadsCommands) {
    struct Case {
        const char* line;
        Kind kind;
        std::optional<double> value;
        size_t fan;
        bool on;
        PowerSource power;
    };
    const Case cases[] = {
        {"temp 80", Kind::temp, 80.0, 0, false, PowerSource::ac},
        {"temp -3.5", Kind::temp, -3.5, 0, false, PowerSource::ac},
        {"  temp\t130  ", Kind::temp, 130.0, 0, false, PowerSource::ac},
        {"temp free", Kind::temp, std::nullopt, 0, false, PowerSource::ac},
        {"refuse-writes on", Kind::refuseWrites, std::nullopt, 0, true, PowerSource::ac},
        {"refuse-writes off", Kind::refuseWrites, std::nullopt, 0, false, PowerSource::ac},
        {"stall 1 on", Kind::stall, std::nullopt, 1, true, PowerSource::ac},
        {"stall 0 off", Kind::stall, std::nullopt, 0, false, PowerSource::ac},
        {"sleep", Kind::sleep, std::nullopt, 0, false, PowerSource::ac},
        {"wake", Kind::wake, std::nullopt, 0, false, PowerSource::ac},
        {"power ac", Kind::power, std::nullopt, 0, false, PowerSource::ac},
        {"power battery", Kind::power, std::nullopt, 0, false, PowerSource::battery},
        {"power none", Kind::power, std::nullopt, 0, false, PowerSource::none},
        {"pressure 0", Kind::pressure, 0.0, 0, false, PowerSource::ac},
        {"pressure 4", Kind::pressure, 4.0, 0, false, PowerSource::ac},
        {"pressure free", Kind::pressure, std::nullopt, 0, false, PowerSource::ac},
        {"gpu 40", Kind::gpu, 40.0, 0, false, PowerSource::ac},
        {"gpu 100", Kind::gpu, 100.0, 0, false, PowerSource::ac},
        {"gpu free", Kind::gpu, std::nullopt, 0, false, PowerSource::ac},
    };
    for (const Case& c : cases) {
        const auto parsed = parseCommand(c.line);
        ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << c.line;
        const Command& command = std::get<Command>(parsed);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        // An absent value equals only another absent one, so "temp free" can't pass for a
        // temperature of 0.
        EXPECT_EQ(command.value, c.value) << c.line;
        EXPECT_EQ(command.fan, c.fan) << c.line;
        EXPECT_EQ(command.on, c.on) << c.line;
        EXPECT_EQ(command.power, c.power) << c.line;
    }
}

// The full message is compared, so a changed usage text has to be changed here as well. The
// 36-character name is cut after its first 24, a to x.
TEST(Control, RefusesBadCommandsWithOneLine) {
    // Several rows sit just past a limit, such as 101 for gpu and 5 for pressure. "gpu 40%" shows
    // that the number has to fill its word, and "stall on" lacks the fan.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty command"},
        {"   ", "empty command"},
        {"fly", "unknown command \"fly\""},
        {"TEMP 80", "unknown command \"TEMP\""},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "unknown command \"abcdefghijklmnopqrstuvwx\""},
        {"temp", "usage: temp <°C>|free"},
        {"temp hot", "usage: temp <°C>|free"},
        {"temp nan", "usage: temp <°C>|free"},
        {"temp inf", "usage: temp <°C>|free"},
        {"temp 80 90", "usage: temp <°C>|free"},
        {"refuse-writes", "usage: refuse-writes on|off"},
        {"refuse-writes yes", "usage: refuse-writes on|off"},
        {"stall on", "usage: stall <fan> on|off"},
        {"stall -1 on", "usage: stall <fan> on|off"},
        {"stall x on", "usage: stall <fan> on|off"},
        {"stall 0 maybe", "usage: stall <fan> on|off"},
        {"sleep now", "usage: sleep"},
        {"wake up", "usage: wake"},
        {"power mains", "usage: power ac|battery|none"},
        {"power", "usage: power ac|battery|none"},
        {"pressure 5", "usage: pressure <0-4>|free"},
        {"pressure 1.5", "usage: pressure <0-4>|free"},
        {"pressure -1", "usage: pressure <0-4>|free"},
        {"gpu 101", "usage: gpu <percent>|free"},
        {"gpu -1", "usage: gpu <percent>|free"},
        {"gpu 40%", "usage: gpu <percent>|free"},
    };
    for (auto [line, error] : cases) {
        const auto parsed = parseCommand(line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << line;
        EXPECT_EQ(std::get<std::string>(parsed), error) << line;
    }
}

TEST(Control, ReadsTheLoadScriptCommands) {
    const std::pair<const char*, LoadAction> actions[] = {{"load begin", LoadAction::begin},
                                                          {"load start", LoadAction::start},
                                                          {"load free", LoadAction::free}};
    for (auto [line, action] : actions) {
        const auto parsed = parseCommand(line);
        ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << line;
        EXPECT_EQ(std::get<Command>(parsed).kind, Kind::load) << line;
        EXPECT_EQ(std::get<Command>(parsed).load, action) << line;
    }
    // The three forms of a pair in one line: both percents, the GPU left out and so 0, and a
    // fraction.
    const auto add = parseCommand("load add 50,20 100 0,0.5");
    ASSERT_TRUE(std::holds_alternative<Command>(add));
    EXPECT_EQ(std::get<Command>(add).load, LoadAction::add);
    EXPECT_EQ(std::get<Command>(add).steps, (std::vector<LoadStep>{{50, 20}, {100, 0}, {0, 0.5}}));
    // In order: no action, no steps, a percent over 100, a GPU part that is no number, a negative
    // percent, an unknown word and an extra one.
    for (const char* bad : {"load", "load add", "load add 101", "load add 50,x", "load add -1,0",
                            "load go", "load start now"}) {
        const auto parsed = parseCommand(bad);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << bad;
        // `load` has two usage texts, one for a bad step and one for the rest, so only their
        // shared start is compared; rfind with position 0 matches nowhere else.
        EXPECT_EQ(std::get<std::string>(parsed).rfind("usage: load", 0), 0u) << bad;
    }
}

TEST(Control, ReadsALoadScriptFile) {
    // Five lines give three steps: the comment and the empty line are skipped, the tab splits like
    // a blank, "# hot" is cut off, and the lone 5 gets a GPU load of 0.
    const auto steps = parseScript("# a build, then idle\n90 10\n\n  95\t20  # hot\n5\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<LoadStep>>(steps));
    EXPECT_EQ(std::get<std::vector<LoadStep>>(steps),
              (std::vector<LoadStep>{{90, 10}, {95, 20}, {5, 0}}));
    const std::pair<const char*, const char*> bad[] = {
        {"50 0\n50 0 0\n",
         "line 2: want the CPU busy percent and, after a blank, the GPU's (0 to 100)"},
        {"50\n101\n", "line 2: want the CPU busy percent and, after a blank, the GPU's (0 to 100)"},
        {"x\n", "line 1: want the CPU busy percent and, after a blank, the GPU's (0 to 100)"},
        {"# nothing\n\n", "the script has no seconds"},
    };
    for (auto [text, error] : bad) {
        const auto parsed = parseScript(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), error);
    }
}
