#pragma once

// The day files: naming, appending and pruning them, and the stream that
// reads a window of them back. Relies on the block reading (LineReader) and
// the decoders (BlockDecoders) for the lines.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"
#include "FanCore/Text/Time.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The fan service's history: one JSON line per status record, one file per
/// local calendar day, a number of days kept. Holds no open file; every call
/// opens and closes what it needs.
struct DailyLog {
    static constexpr std::string_view defaultDir = "/var/log/ventara";
    /// A longer line is skipped as damaged, which bounds a reader's memory.
    static constexpr size_t maxLineLength = size_t{4} << 20;

    std::string dir;
    /// How many days before the current one survive a prune.
    int keepDays = 7;

    DailyLog(std::string dir_, int keepDays_) : dir(std::move(dir_)), keepDays(keepDays_) {}

    /// The local calendar day of `date` as "yyyy-MM-dd".
    static std::string day(Instant date);

    /// dir + "/" + day(date) + ".jsonl"
    std::string path(Instant date) const;

    /// Appends `data` and a line feed to the file of `date`'s day. Creating
    /// that file (mode 0644, the folder 0755) also prunes old days. Reports
    /// nothing: a line that cannot be written is lost.
    void append(std::string_view data, Instant date) const noexcept;

    /// Removes the day files (names of 16 characters ending in ".jsonl") whose
    /// day sorts before the day keepDays before `now`; answers their names.
    std::vector<std::string> prune(Instant now) const;

    /// The records with start <= time <= end, oldest file first and lines in
    /// file order; damaged lines are skipped.
    std::vector<Status> read(Instant start, Instant end) const;

    /// Hands the records read() would answer to `each`, one at a time and on
    /// the calling thread, with only `fields` of the optional ones decoded.
    /// The record passed is valid only during the call. Memory stays bounded
    /// by the block size and the longest line, so a whole week can be read.
    void stream(Instant start, Instant end, const StatusFields& fields,
                const std::function<void(const Status&)>& each) const;

    /// stream() that reads only the window's part of the day files at its
    /// ends: the file of the window's first day from the window's start, the
    /// file of its last day up to the window's end, each found by halving the
    /// file. It takes those files' lines to be in time order, so after the
    /// clock was set back within them, lines of the window written before the
    /// change may be missed.
    void streamRecent(Instant start, Instant end, const StatusFields& fields,
                      const std::function<void(const Status&)>& each) const;

  private:
    void streamFiles(Instant start, Instant end, const StatusFields& fields,
                     const std::function<void(const Status&)>& each, bool seek) const;
};
