#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/Text/Time.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The optional fields of a status record that a log reader decodes. The
/// required ones (time, busy, mode, safety, fans) are always read, so asking
/// for fewer fields never loses a line.
struct StatusFields {
    bool temp = true;
    bool target = true;
    bool error = true;
    bool cpuTemp = true;
    bool gpuTemp = true;
    bool temps = true;
    bool gpu = true;
    bool pressure = true;
    bool plugged = true;
    bool label = true;
    bool apps = true;
    bool model = true;
    bool readOnly = true;
    bool note = true;

    static StatusFields all() { return {}; }
    static StatusFields none();
};

/// Decodes daily-log lines: those in the encoder's own form by a plain scan,
/// any other with simdjson On-Demand. With every field asked for it answers
/// what Status::decode answers; a field not asked for is left absent and its
/// value is skipped unread, so damage inside it goes unseen.
class StatusLineDecoder {
  public:
    /// Bytes that must be readable after a line given to decodeInPlace.
    static constexpr size_t padding = 64;

    explicit StatusLineDecoder(StatusFields fields = StatusFields::all());
    ~StatusLineDecoder();
    StatusLineDecoder(StatusLineDecoder&&) noexcept;
    StatusLineDecoder& operator=(StatusLineDecoder&&) noexcept;

    /// The record in `line`, or absent when the line does not decode.
    std::optional<Status> decode(std::string_view line);

    /// Decodes the `length` bytes at `line` into `out` without copying them;
    /// `capacity` (at least length + padding) bytes from `line` on must be
    /// readable. False when the line does not decode; `out` is then
    /// unspecified.
    bool decodeInPlace(const char* line, size_t length, size_t capacity, Status& out);

    /// The bytes [first, last) of `line` that a decoder not asking for temps
    /// drops unread: a member `,"temps":{...}` whose value holds no nested
    /// value and no escape. Absent when the line holds none.
    static std::optional<std::pair<size_t, size_t>> droppedTemps(std::string_view line);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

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
};
