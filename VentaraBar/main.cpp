// VentaraBar: the menu bar app. It shows the fan service's state in the menu
// bar and lets the user choose the mode the service follows, through the
// status file and the user's settings file only.

#include "FanCore/Platform/Machine.h"
#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"
#include "VentaraBar/Platform/MenuBarItem.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("VentaraBar");
    QApplication::setApplicationDisplayName("Ventara");

    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the Ventara fan service in the menu bar and sets its "
                                     "mode.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption window("window", "Show the panel in an ordinary window.");
    parser.addOption(window);
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? "unexpected argument " + parser.positionalArguments().front()
                                  : parser.errorText();
        std::fprintf(stderr, "VentaraBar: %s\n", qPrintable(error));
        return 2;
    }
    if (parser.isSet(help)) parser.showHelp(0);

    const std::string home = platform::homeFolder();
    if (home.empty()) {
        std::fputs("VentaraBar: cannot find the home folder (set HOME)\n", stderr);
        return 1;
    }

    Model model(Model::filesFor(home));
    LiveModel live(model);
    MenuContent panel(live);
    const bool inWindow = parser.isSet(window);
    // The popup closing is no reason to end; the window closing is.
    QApplication::setQuitOnLastWindowClosed(false);
    const auto item = MenuBarItem::create(panel, inWindow);
    item->update(model);
    QObject::connect(&live, &LiveModel::changed, &panel, [&] { item->update(model); });
    QObject::connect(&panel, &MenuContent::quitRequested, &app, &QApplication::quit);
    return QApplication::exec();
}
