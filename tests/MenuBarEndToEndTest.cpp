#include "FanCore/Control/Status.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"
#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"
#include "tests/Harness.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

// The menu bar app's real model and panel, driven through the panel's
// controls, against the real fan service on a virtual Mac. They meet only
// through the settings file and the status file, as on a Mac.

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

    QRadioButton* max = nullptr;
    for (auto* option : panel.findChildren<QRadioButton*>()) {
        if (option->text() == "Max") max = option;
    }
    ASSERT_TRUE(max);
    QTest::mouseClick(max, Qt::LeftButton, {}, QPoint(6, max->height() / 2));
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
