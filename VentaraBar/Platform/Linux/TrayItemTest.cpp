#include "VentaraBar/Platform/Linux/TrayItem.h"

#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "tests/TestHome.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every message Qt prints while it is installed, but for the one the
// offscreen platform of the tests adds to any tray icon's first showing: it
// has no native interface for X11's tray, which a desktop's platform has.
class MessageLog {
  public:
    MessageLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&MessageLog::take);
    }
    ~MessageLog() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> taken;
        return taken;
    }

  private:
    static void take(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.startsWith("QObject::connect: No such signal QPlatformNativeInterface::"))
            return;
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

} // namespace

TEST(TrayItem, ShowsItsIconWithoutAWarning) {
    testhome::TempHome home;
    testhome::FakeClocks time;
    testhome::running(time.wall).write(home.statusPath());
    Model model(home.files(), time.clocks());
    LiveModel live(model);
    MenuContent panel(live);

    MessageLog messages;
    TrayItem item(panel);
    EXPECT_TRUE(item.tray().isVisible());
    EXPECT_FALSE(item.tray().icon().isNull());
    EXPECT_EQ(MessageLog::lines(), std::vector<std::string>());

    item.update(model);
    EXPECT_EQ(item.tray().toolTip().toStdString(), "Balanced 2.5k 62\u00B0");
    EXPECT_EQ(MessageLog::lines(), std::vector<std::string>());
}
