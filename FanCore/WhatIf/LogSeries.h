#pragma once

// The daily log turned into what the heat model learns from and the replay
// runs on: one entry per logged second with the load, the chip and the fans,
// cut into pieces wherever the log has a gap (sleep, a stopped service) or a
// second that cannot be used. Nothing is bridged: a piece starts afresh.

#include "FanCore/Control/Mode.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace WhatIf {

/// One logged second.
struct Second {
    /// Seconds since 1970, as logged.
    double time = 0;
    /// The hottest chip reading the service followed, °C.
    double temp = 0;
    /// The hottest CPU-side and GPU-side readings, °C; absent when not logged.
    std::optional<double> cpuTemp;
    std::optional<double> gpuTemp;
    /// CPU and GPU busy, 0 to 1 (the GPU 0 when not logged).
    double busy = 0;
    double gpu = 0;
    /// The fans' mean speed as a share of their ranges, 0 to 1.
    double fans = 0;
    /// The service's fan percentage as a share, present while it steered.
    std::optional<double> target;
    Mode mode = Mode::automatic;
    std::optional<int> pressure;
};

/// The usable seconds of a log window, oldest first, in pieces without gaps.
struct LogSeries {
    std::vector<Second> seconds;
    /// Where each piece starts in `seconds`, ascending; the first is 0.
    std::vector<size_t> pieceStarts;
    /// Every record added, the unusable ones too.
    size_t records = 0;

    /// The records that follow each other by more than this many seconds
    /// belong to different pieces.
    static constexpr double gap = 1.6;

    /// Adds a record in time order. A record without a temperature, without
    /// fans, or with an error (asleep, refused writes) is left out and ends
    /// the piece, as is a record after a gap.
    void add(const Status& record);

    size_t pieces() const { return pieceStarts.size(); }
    /// One past the last second of piece `i`.
    size_t pieceEnd(size_t i) const {
        return i + 1 < pieceStarts.size() ? pieceStarts[i + 1] : seconds.size();
    }

    /// The fields of a record that add() uses, for a log stream.
    static StatusFields fields();

    /// The window [start, end] of `log`.
    static LogSeries read(const DailyLog& log, Instant start, Instant end);

  private:
    bool cut_ = true;
};

} // namespace WhatIf
