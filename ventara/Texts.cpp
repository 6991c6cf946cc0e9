/*
 * Holds the two help texts as constants, each one string built from adjacent literals. The
 * compiler joins those literals with nothing between them, so every line but the last carries its
 * own \n, and whoever prints a text has to add the final one. The header has to be included here:
 * its extern declarations give these const pointers external linkage, which they would otherwise
 * lack at namespace scope.
 */
#include "ventara/Texts.h"

namespace texts {

// Descriptions start in column 42 (43 under `run` and from `curve` on).
const char* const usage =
    "Ventara (ventara): Mac fan control from a temperature curve\n"
    "\n"
    "  ventara status                         fans, RPM, mode, CPU temp\n"
    "  ventara watch [--interval s]           status every few seconds\n"
    "  ventara profile                        this Mac's fan keys as JSON (saved per model in hardware/)\n"
    "  ventara keys [prefix]                  raw SMC keys with type and value (debug)\n"
    "  ventara set <rpm>|max|auto             fixed speed for all fans (sudo)\n"
    "  ventara run [--curve T:P,...] [--interval s]\n"
    "                                          follow the curve until Ctrl-C, then auto (sudo)\n"
    "                                          default curve: 45:0,60:25,75:60,85:100\n"
    "  ventara test [--quick] [options]       heat test: workloads x fan settings, report + CSV (no sudo; --help)\n"
    "  ventara report [dir]                   rebuild the latest (or given) heat-test report\n"
    "  ventara apps [hours]                   apps ranked by heat from the per-second log (default 24 h)\n"
    "  ventara whatif [--hours h] SETTING...  a fan setting tried on your own logged load (--html FILE)\n"
    "  ventara daemon --settings <path>       root service: follow the settings file (installed by scripts/install-daemon.sh)\n"
    "  ventara curve <mode> <°C>               expected fan % for a mode at a temperature\n"
    "  ventara migrate                         carry tolvane settings and tests into Ventara (run as yourself; the installer does it)";

// Ranges, defaults and durations are plain text, here and in the usage above, so changing a limit
// in the code leaves the help as it was until it is edited too. The ° sign takes two bytes in
// UTF-8, so columns have to be counted in characters.
const char* const testHelp =
    "ventara test [--quick] [--workloads cpu,half,mem] [--modes quiet,balanced,performance,max,auto]\n"
    "              [--floors 0,30] [--repeats 1-5] [--seconds 20-600] [--room °C] [--seed n]\n"
    "  Runs each workload under each fan setting, waits for idle before and measures cool-down after.\n"
    "  --quick = cpu, balanced and max, 1 repeat, 30 s, 120 s waits (a first look in ~10 min).\n"
    "  Needs the fan service running (scripts/install-daemon.sh); no sudo.";

} // namespace texts
