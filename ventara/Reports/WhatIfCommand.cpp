/*
 * Replays the fan service's log of the last hours to show what other settings would have done. The
 * request is parsed, the log window is read into a series, a heat model is learnt from it, and the
 * study sets the user's own settings beside the requested ones. A bad request ends the program
 * with status 2, a log that is empty or teaches nothing with 1. The text goes out before the
 * optional page is written.
 */
#include "ventara/Reports/WhatIfCommand.h"

#include "FanCore/Platform/Machine.h"
#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "FanCore/WhatIf/Fit.h"
#include "FanCore/WhatIf/LogSeries.h"
#include "FanCore/WhatIf/Request.h"
#include "FanCore/WhatIf/StudyPage.h"
#include "FanCore/WhatIf/StudyText.h"
#include "ventara/Console/Console.h"
#include "ventara/Reports/AppsCommand.h"

#include <cstdio>
#include <system_error>

namespace {

// A settings file is small; anything larger is not one.
constexpr size_t settingsLimit = 1 << 20;

// The floor, boost and custom curve that replay what really ran: the user's
// own, or the defaults without a readable settings file.
Settings userSettings() {
    const std::string home = platform::homeFolder();
    if (home.empty()) return Settings();
    const auto content = files::readBounded(Ventara::settingsPath(home), settingsLimit);
    if (!content) return Settings();
    // Content that does not parse falls back to the defaults as well, so the study is still made.
    return Settings::parse(*content).value_or(Settings());
}

} // namespace

int whatIfCommand(const std::vector<std::string>& args) {
    const auto parsed =
        WhatIf::parseRequest(std::vector<std::string>(args.begin() + 1, args.end()));
    if (const auto* message = std::get_if<std::string>(&parsed)) fail(*message, 2);
    const auto& request = std::get<WhatIf::Request>(parsed);

    const DailyLog log(std::string(DailyLog::defaultDir), 7);
    const Instant now = text::now();
    // The window is measured back from one fixed now: 24 hours give a start 86400 s earlier.
    const auto series = WhatIf::LogSeries::read(
        log, now - std::chrono::duration<double>(request.hours * 3600), now);
    if (series.records == 0) fail(noLogLines(request.hours, log.dir), 1);
    const auto learnt = WhatIf::learn(series);
    if (const auto* refusal = std::get_if<std::string>(&learnt))
        fail("cannot learn this Mac's heat from the log: " + *refusal, 1);

    const auto study = WhatIf::study(series, std::get<WhatIf::Learnt>(learnt), userSettings(),
                                     request.settings, request.hours);
    const std::string text = WhatIf::studyText(study);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (request.html) {
        const std::string shown = text::printable(*request.html, 200);
        std::error_code error;
        // The file gets the path as the user gave it; the escaped form is for messages. The report
        // is already printed by now, so a failure here costs the page and the status 0, not the
        // text.
        if (!DiskFileSystem().write(*request.html, WhatIf::studyPage(study, series), error))
            fail("cannot write the page to " + shown + ": " + error.message(), 1);
        printLine("page written to " + shown);
    }
    return 0;
}
