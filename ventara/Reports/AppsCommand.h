#pragma once

#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Time.h"

#include <optional>
#include <string>
#include <vector>

/// `apps [hours]`: ranks the programs by the heat they caused over the last
/// `hours` (24 when not given; 0 < hours ≤ 168, fractions allowed) of the fan
/// service's log, prints the report and answers 0. A bad argument ends the
/// program through fail() with status 2, a window without records with
/// status 1 and nothing on standard output.
int appsCommand(const std::vector<std::string>& args);

/// The message of a report over a window of the log in `dir` without a
/// record: "no log lines in the last 1.5 h at /var/log/ventara (v3 fan
/// service installed?)", hours in their shortest text ("24.0", "1.5").
std::string noLogLines(double hours, const std::string& dir);

/// The text of the apps report over the records of `log` from now − hours to
/// `now`: the header line, an empty line, then the ranking over the whole
/// window and over the seconds within 10 °C of the hottest, each a table
/// followed by an empty line. Absent when the window holds no record. Reads
/// the window once, keeping only compact data of the seconds that may turn
/// out hot, so a week of log fits in a few tens of MB.
std::optional<std::string> appsReport(const DailyLog& log, Instant now, double hours);
