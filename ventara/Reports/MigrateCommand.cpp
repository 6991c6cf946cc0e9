#include "ventara/Reports/MigrateCommand.h"

#include "FanCore/Platform/Machine.h"
#include "FanCore/Shared/Migration.h"
#include "FanCore/Shared/Ventara.h"
#include "ventara/Console/Console.h"

int migrateCommand(bool realUserIsRoot, const std::string& home, FileSystem& fm) {
    // Run as root, the files would be root's in the user's home.
    if (realUserIsRoot) fail("run migrate as yourself, not root (the installer uses sudo -u)", 2);
    const auto outcome =
        Migration::run(Ventara::Legacy::supportDir(home), Ventara::supportDir(home), fm);
    printLine("mode: " + std::string(modes::rawValue(outcome.settings.mode)));
    printLine("note: " + outcome.note);
    return 0;
}

int migrateCommand() {
    DiskFileSystem disk;
    return migrateCommand(platform::realUserIsRoot(), platform::homeFolder(), disk);
}
