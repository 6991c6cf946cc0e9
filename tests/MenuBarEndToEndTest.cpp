#include "FanCore/Control/Status.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Files.h"
#include "VentaraBar/HistoryChart.h"
#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"
#include "tests/Harness.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// The menu bar app's real model and panel, driven through the panel's
// controls, against the real fan service on a virtual Mac. They meet only
// through the settings file and the status file, as on a Mac. The app itself
// runs without a display, and under a virtual X server where one is installed.

namespace {

namespace fs = std::filesystem;

QRadioButton* option(const MenuContent& panel, const char* text) {
    for (auto* button : panel.findChildren<QRadioButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// A click on a radio button, on its indicator.
void click(QRadioButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

} // namespace

TEST(MenuBarEndToEnd, AModeChosenInThePanelReachesTheServiceAndComesBack) {
    REQUIRE_ROOT("the fan service needs root");
    harness::VirtualMac mac("Mac17,9");
    harness::TempDir home, machine;
    const Model::Files files{Ventara::settingsPath(home.path()), machine / "run/ventara.json"};
    harness::Process service(harness::binary("ventara"), {"daemon", "--settings", files.settings},
                             {.env = mac.env(), .isolateIn = machine.path()});

    Model model(files);
    LiveModel live(model);
    MenuContent panel(live);
    panel.show();

    // With no settings file the service leaves the fans to macOS; the
    // app's timer brings its records in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.daemonAlive(); }, 15000)) << service.err();
    EXPECT_EQ(model.status()->mode, Mode::automatic);
    EXPECT_EQ(model.title().rfind("Auto ", 0), 0u) << model.title();

    QRadioButton* max = option(panel, "Max");
    ASSERT_TRUE(max);
    click(max);
    EXPECT_EQ(Settings::parse(files::readAll(files.settings).value_or(""))->mode, Mode::max);
    const auto* switching = panel.findChild<QLabel*>("switching");
    EXPECT_FALSE(switching->isHidden());
    EXPECT_EQ(switching->text().toStdString(), "Switching to MAX\u2026");

    // The service takes the new file in on its next pass...
    EXPECT_TRUE(harness::waitUntil(
        [&] {
            const auto record = Status::read(files.status);
            return record && record->mode == Mode::max;
        },
        5));
    // ...and the app's next tick shows it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.status() && model.status()->mode == Mode::max; }, 5000));
    EXPECT_TRUE(switching->isHidden());
    EXPECT_EQ(model.title().rfind("MAX ", 0), 0u) << model.title();
    EXPECT_EQ(service.stop().status, 0);
}

// The panel's chart over the real service's daily log: the seconds in which
// the safety latch held are shaded, and a sleep is a gap no line crosses.
TEST(MenuBarEndToEnd, TheChartShowsTheLatchAndASleepFromTheLog) {
    REQUIRE_ROOT("the fan service needs root");
    harness::VirtualMac mac("Mac17,9");
    harness::TempDir home, machine;
    const Model::Files files{Ventara::settingsPath(home.path()), machine / "run/ventara.json",
                             machine / "log/ventara"};
    harness::Process service(harness::binary("ventara"), {"daemon", "--settings", files.settings},
                             {.env = mac.env(), .isolateIn = machine.path()});
    // Waits for a record of the service's for which `holds` holds.
    const auto until = [&](const std::function<bool(const Status&)>& holds) {
        return harness::waitUntil(
            [&] {
                const auto record = Status::read(files.status);
                return record && holds(*record);
            },
            10);
    };
    const auto shown = [](const Status& r) { return !r.error && r.temp.has_value(); };
    ASSERT_TRUE(until(shown)) << service.err();
    mac.ctlOrThrow({"temp", "96"});
    ASSERT_TRUE(until([](const Status& r) { return r.safety; }));
    mac.ctlOrThrow({"temp", "free"});
    ASSERT_TRUE(until([](const Status& r) { return !r.safety; }));
    mac.ctlOrThrow({"sleep"});
    ASSERT_TRUE(until([](const Status& r) { return r.error == "asleep"; }));
    mac.ctlOrThrow({"wake"});
    ASSERT_TRUE(until(shown));
    const double awake = text::epochSeconds(Status::read(files.status)->time);
    ASSERT_TRUE(
        until([&](const Status& r) { return shown(r) && text::epochSeconds(r.time) > awake; }));

    Model model(files);
    LiveModel live(model);
    MenuContent panel(live);
    panel.show();
    const auto* chart = panel.findChild<HistoryChart*>();
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    const History& history = chart->history();

    // The latch's seconds, hot, are one span.
    const auto latched = history.latched();
    ASSERT_EQ(latched.size(), 1u);
    for (const auto& point : history.points()) {
        if (point.time >= latched[0].start && point.time <= latched[0].end) {
            EXPECT_GT(point.temp, 88);
        }
    }
    // No run of the line crosses a second the service logged asleep.
    const auto logged =
        DailyLog(files.log, 7).read(model.now() - std::chrono::hours(1), model.now());
    int asleep = 0;
    for (const Status& record : logged) {
        if (record.error != "asleep") continue;
        ++asleep;
        const double time = text::epochSeconds(record.time);
        for (const auto& piece : history.pieces())
            EXPECT_FALSE(piece.start <= time && time <= piece.end) << std::fixed << time;
    }
    EXPECT_GT(asleep, 0);
    EXPECT_GE(history.pieces().size(), 2u);

    EXPECT_EQ(service.stop().status, 0);
}

TEST(MenuBarEndToEnd, RefusesArgumentsItDoesNotKnow) {
    const harness::Options offscreen{.env = {{"QT_QPA_PLATFORM", "offscreen"}}};
    const auto unknown = harness::run(harness::binary("VentaraBar"), {"--bogus"}, offscreen);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("VentaraBar: Unknown option 'bogus'.\n"), std::string::npos)
        << unknown.err;
    const auto extra = harness::run(harness::binary("VentaraBar"), {"now"}, offscreen);
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("VentaraBar: unexpected argument now\n"), std::string::npos)
        << extra.err;
}

// A settings file the service cannot follow as it is, while the panel shows
// the mode it runs: choosing that mode again writes the file the service
// then follows, and its remark goes.
TEST(MenuBarEndToEnd, ChoosingTheSelectedModeRepairsWhatTheServiceFollows) {
    REQUIRE_ROOT("the fan service needs root");
    harness::VirtualMac mac("Mac17,9");
    struct Case {
        const char* name;
        const char* file; // null: none
        const char* selected;
        Mode mode;
        std::optional<std::string> note;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"no file", nullptr, "Auto (macOS)", Mode::automatic, "settings file missing; running auto",
         std::nullopt},
        {"an invalid custom curve", R"({"mode":"custom","customCurve":"60:10"})", "Balanced",
         Mode::balanced, "custom curve \"60:10\" is invalid; running balanced", std::nullopt},
        {"text that does not read", "{ not json", "Auto (macOS)", Mode::automatic,
         "settings file unreadable; running auto", std::nullopt},
        {"a heat test's label left behind", R"({"mode":"quiet","label":"test 3"})", "Quiet",
         Mode::quiet, std::nullopt, "test 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempDir home, machine;
        const Model::Files files{Ventara::settingsPath(home.path()), machine / "run/ventara.json"};
        if (c.file) {
            fs::create_directories(fs::path(files.settings).parent_path());
            std::ofstream(files.settings) << c.file;
        }
        harness::Process service(harness::binary("ventara"),
                                 {"daemon", "--settings", files.settings},
                                 {.env = mac.env(), .isolateIn = machine.path()});
        Model model(files);
        LiveModel live(model);
        MenuContent panel(live);
        panel.show();
        const auto* note = panel.findChild<QLabel*>("note");

        ASSERT_TRUE(QTest::qWaitFor([&] { return model.daemonAlive(); }, 15000)) << service.err();
        EXPECT_EQ(model.status()->mode, c.mode);
        EXPECT_EQ(model.status()->note, c.note);
        EXPECT_EQ(model.status()->label, c.label);
        EXPECT_EQ(note->isHidden(), !c.note);
        ASSERT_TRUE(option(panel, c.selected)->isChecked());

        click(option(panel, c.selected));
        const auto written = Settings::parse(files::readAll(files.settings).value_or(""));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->mode, c.mode);
        EXPECT_EQ(written->label, std::nullopt);

        // The service follows the file on its next pass, and the app's next
        // tick shows it.
        EXPECT_TRUE(harness::waitUntil(
            [&] {
                const auto record = Status::read(files.status);
                return record && !record->note && !record->label;
            },
            5));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model.status() && !model.status()->note && !model.status()->label; },
            5000));
        EXPECT_EQ(model.status()->mode, c.mode);
        EXPECT_TRUE(note->isHidden());
        EXPECT_EQ(service.stop().status, 0);
    }
}

// Without a display the toolkit cannot start; help and usage errors need none.
TEST(MenuBarEndToEnd, HelpAndUsageErrorsNeedNoDisplay) {
    const harness::Options noDisplay{
        .env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}};
    const std::string app = harness::binary("VentaraBar");
    const auto help = harness::run(app, {"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, "Usage: VentaraBar [--window]\n"
                        "Shows the Ventara fan service in the menu bar and sets its mode.\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help  Show this help.\n"
                        "  --window    Show the panel in an ordinary window.\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--bogus"}, "VentaraBar: Unknown option 'bogus'.\n"},
        {{"--help-all"}, "VentaraBar: Unknown option 'help-all'.\n"},
        {{"-platform"}, "VentaraBar: Missing value after '-platform'.\n"},
        {{"now"}, "VentaraBar: unexpected argument now\n"},
        {{"--window", "now"}, "VentaraBar: unexpected argument now\n"},
        // The toolkit's options are the toolkit's, and pass.
        {{"-platform", "offscreen", "-reverse", "--bogus"},
         "VentaraBar: Unknown option 'bogus'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = harness::run(app, c.args, noDisplay);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    const auto withToolkitOption = harness::run(app, {"-platform", "offscreen", "-h"}, noDisplay);
    EXPECT_EQ(withToolkitOption.status, 0) << withToolkitOption.err;
    EXPECT_EQ(withToolkitOption.out, help.out);
}

namespace {

// A virtual X server (Xvfb) on a display of its own choosing.
class VirtualDisplay {
  public:
    VirtualDisplay()
        : server_("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}) {
        const auto number = server_.readLine(20);
        if (!number) throw std::runtime_error("Xvfb gave no display: " + server_.err());
        name_ = ":" + *number;
        const bool answers = harness::waitUntil(
            [&] {
                return harness::run("xwininfo", {"-display", name_, "-root"}).status == 0;
            },
            20);
        if (!answers) throw std::runtime_error("Xvfb does not answer on " + name_ + ": " + err());
    }
    /// Ended with SIGTERM, so that it removes its lock and socket.
    ~VirtualDisplay() { server_.stop(SIGTERM); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// What the server said so far, and whether it still runs.
    std::string err() { return server_.err() + (server_.running() ? "" : "(Xvfb has ended)\n"); }
    const std::string& name() const { return name_; }

    /// The title of the top-level window of class `windowClass`, as the X
    /// server holds it (_NET_WM_NAME, UTF-8); absent while there is none.
    std::optional<std::string> title(const std::string& windowClass) const {
        const auto tree = harness::run("xwininfo", {"-display", name_, "-root", "-children"});
        std::istringstream lines(tree.out);
        const std::string marker = "(\"" + windowClass + "\" \"" + windowClass + "\")";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(marker) == std::string::npos) continue;
            std::istringstream words(line);
            std::string id;
            words >> id;
            const auto name =
                harness::run("xprop", {"-display", name_, "-id", id, "-notype", "_NET_WM_NAME"},
                             {.env = {{"LC_ALL", "C.UTF-8"}}});
            // _NET_WM_NAME = "the title"
            const auto open = name.out.find(" = \"");
            const auto close = name.out.rfind('"');
            if (open == std::string::npos || close <= open + 4) continue;
            return name.out.substr(open + 4, close - open - 4);
        }
        return std::nullopt;
    }

  private:
    harness::Process server_;
    std::string name_;
};

bool installed(const std::string& program) {
    return harness::run("sh", {"-c", "command -v " + program}).status == 0;
}

} // namespace

// In a window the app's window is titled with the title alone, and it
// starts on a real display without a word on its standard error.
TEST(MenuBarEndToEnd, TheWindowIsTitledWithTheTitleAloneAndStartsQuietly) {
    REQUIRE_ROOT("the status file's fixed path is isolated in a mount namespace");
    for (const char* program : {"Xvfb", "xwininfo", "xprop"}) {
        if (!installed(program)) GTEST_SKIP() << program << " is not installed (scripts/deps.sh)";
    }
    VirtualDisplay display;
    harness::TempDir home, machine, runtime;
    ::chmod(runtime.path().c_str(), 0700);
    fs::create_directories(machine / "run");
    // A running service's record, kept fresh while the title is awaited.
    const auto writeRecord = [&] {
        Status(text::now(), 61.6, 12.4, Mode::balanced, 45.4, false,
               {Status::FanInfo(2460, 2317, 7826), Status::FanInfo(2380, 2317, 7826)})
            .write(machine / "run/ventara.json");
    };
    writeRecord();
    harness::Process app(harness::binary("VentaraBar"), {"--window"},
                         {.env = {{"DISPLAY", display.name()},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"HOME", home.path()},
                                  {"XDG_RUNTIME_DIR", runtime.path()}},
                          .isolateIn = machine.path()});
    const auto titled = [&](const std::string& wanted, bool fresh) {
        std::optional<std::string> title;
        const bool seen = harness::waitUntil(
            [&] {
                if (fresh) writeRecord();
                title = display.title("VentaraBar");
                return title == wanted;
            },
            30);
        EXPECT_TRUE(seen) << "the title reads " << title.value_or("nothing, no window") << "\n"
                          << app.err() << display.err();
    };
    titled("Balanced 2.5k 62\u00B0", true);
    // Without the status file a tick says the service is not running.
    fs::remove(machine / "run/ventara.json");
    titled("Ventara \u2013", false);
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.err(), "");
}
