// The app's widget tests run under Qt's offscreen platform: no display is
// needed, and no window opens on the desktop of whoever runs them.

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// The offscreen platform says so each time a panel's height is fixed.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("does not support propagateSizeHints")) return;
    qt_message_output(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietOffscreen);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
