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
#include <optional>

namespace {

struct Arguments {
    bool window = false;
};

constexpr const char* help = R"(Usage: VentaraBar [--window]
Shows the Ventara fan service in the menu bar and sets its mode.

Options:
  -h, --help  Show this help.
  --window    Show the panel in an ordinary window.
)";

/// Options of Qt's own that the application object takes off the command
/// line, with whether each takes a value: accepted here so that they reach it.
struct ToolkitOption {
    const char* name;
    bool value;
};
constexpr ToolkitOption toolkitOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"display", true},       {"geometry", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},
};

/// Reads the command line before the application object exists, as that
/// needs a display: help and usage errors must not. Answers the arguments to
/// run with, or the exit status once help or an error is printed.
std::optional<Arguments> parse(int argc, char* argv[], int& status) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Qt's options are written with one dash: -platform offscreen.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption(QStringList{"h", "help", "?"});
    const QCommandLineOption window("window");
    parser.addOption(helpOption);
    parser.addOption(window);
    for (const ToolkitOption& known : toolkitOptions) {
        QCommandLineOption option(known.name);
        if (known.value) option.setValueName("value");
        parser.addOption(option);
    }
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? "unexpected argument " + parser.positionalArguments().front()
                                  : parser.errorText();
        std::fprintf(stderr, "VentaraBar: %s\n", qPrintable(error));
        status = 2;
        return std::nullopt;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(help, stdout);
        status = std::fflush(stdout) == 0 ? 0 : 1;
        return std::nullopt;
    }
    return Arguments{parser.isSet(window)};
}

} // namespace

int main(int argc, char* argv[]) {
    int status = 0;
    const auto arguments = parse(argc, argv, status);
    if (!arguments) return status;

    QApplication app(argc, argv);
    // No display name: Qt would add it to the window's title.
    QApplication::setApplicationName("VentaraBar");

    const std::string home = platform::homeFolder();
    if (home.empty()) {
        std::fputs("VentaraBar: cannot find the home folder (set HOME)\n", stderr);
        return 1;
    }

    Model model(Model::filesFor(home));
    LiveModel live(model);
    MenuContent panel(live);
    // The popup closing is no reason to end; the window closing is.
    QApplication::setQuitOnLastWindowClosed(false);
    const auto item = MenuBarItem::create(panel, arguments->window);
    item->update(model);
    QObject::connect(&live, &LiveModel::changed, &panel, [&] { item->update(model); });
    QObject::connect(&panel, &MenuContent::quitRequested, &app, &QApplication::quit);
    return QApplication::exec();
}
