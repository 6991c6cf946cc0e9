#pragma once

// Everything `ventara history` shows of a log window, read in two passes:
// the whole window for the per-second points and the events, with only the
// fields they need decoded, then the programs of its hottest ten minutes
// alone.

#include "FanCore/HeatTest/AppRanking.h"
#include "FanCore/History/Events.h"
#include "FanCore/History/Timeline.h"
#include "FanCore/Telemetry/DailyLog.h"

#include <optional>
#include <vector>

namespace History {

/// The length of the hottest stretch whose programs are ranked.
inline constexpr size_t hotSeconds = 600;
/// Programs ranked over the hottest stretch.
inline constexpr size_t programsListed = 5;

struct Window {
    double hours = 0;
    Instant start;
    Instant end;
    /// Every record of the window, also those that share a second.
    size_t records = 0;
    Timeline timeline;
    std::vector<Event> events;
    /// Absent without a temperature in the window.
    std::optional<Span> hottest;
    /// The programs by mean watts over the hottest stretch's records.
    std::vector<HeatTest::RankedApp> programs;

    /// The window of `log` from now − hours to `now`; absent when it holds
    /// no record.
    static std::optional<Window> read(const DailyLog& log, Instant now, double hours);
};

} // namespace History
