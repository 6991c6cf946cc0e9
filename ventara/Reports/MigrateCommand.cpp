#include "ventara/Reports/MigrateCommand.h"

#include "FanCore/Platform/Machine.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Shared/Migration.h"
#include "FanCore/Shared/Ventara.h"
#include "ventara/Console/Console.h"

int migrateCommand(bool realUserIsRoot, const std::string& home, FileSystem& fm) {
    // Run as root, the files would be root's in the user's home.
    if (realUserIsRoot) fail("run migrate as yourself, not root (the installer uses sudo -u)", 2);
    // What a heat test that died left behind is the user's, and the file it
    // borrowed is not; what a running test borrowed goes back when it ends.
    const std::string settings = Ventara::settingsPath(home);
    if (const auto recovery = HeatTestLoan::recover(settings)) printLine(recovery->message);
    const bool onLoan = HeatTestLoan::runningTest(settings).has_value();
    if (onLoan) printLine("a heat test is running; it puts your settings back when it ends");
    const auto outcome =
        Migration::run(Ventara::Legacy::supportDir(home), Ventara::supportDir(home), fm, onLoan);
    printLine("mode: " + std::string(modes::rawValue(outcome.settings.mode)));
    printLine("note: " + outcome.note);
    return 0;
}

int migrateCommand() {
    DiskFileSystem disk;
    return migrateCommand(platform::realUserIsRoot(), platform::homeFolder(), disk);
}
