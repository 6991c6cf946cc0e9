#pragma once

// Decoding one line of the log: the plain scan first, then simdjson for any
// line it does not take. Owns the state that the lines of one decoder share
// (the parser, the storage of lists and text, the copy of a line).

#include "FanCore/Control/Status.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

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
    bool rule = true;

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

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
