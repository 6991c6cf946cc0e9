/*
 * Answers from a mode name and a temperature alone, by changing only the mode in default settings
 * and reading the curve of the profile they give.
 */
#include "ventara/Reports/CurveCommand.h"

#include "FanCore/Control/Profile.h"
#include "FanCore/Control/Settings.h"
#include "FanCore/Text/Number.h"
#include "ventara/Console/Console.h"

int curveCommand(const std::vector<std::string>& args) {
    const auto mode = args.size() > 1 ? modes::fromRawValue(args[1]) : std::nullopt;
    const auto temp = args.size() > 2 ? text::number(args[2]) : std::nullopt;
    // A missing argument leaves its optional empty and so ends like an unreadable one.
    if (!mode || !temp) fail("curve <mode> <°C>", 2);

    Settings settings;
    settings.mode = *mode;
    // The curve alone answers: no floor, boost, safety latch or ramp.
    const auto profile = Profile::of(settings);
    printLine(profile ? text::format("%.0f", profile->curve.percentAt(*temp)) : "auto");
    return 0;
}
