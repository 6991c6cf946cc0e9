#pragma once

// The plain scan: reads a line as the encoder writes it, without simdjson,
// which takes every other line. Relies on the padding after the line: keys
// are matched on their raw text and the chip sensors that are not asked for
// are passed over sixteen bytes at a time.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/DecodeStorage.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include <cstddef>

namespace dailylog {

/// Whether the `length` bytes at `line` are of the encoder's form: no blank;
/// in strings printable ASCII, well-formed UTF-8 and the escapes of '"', '\\'
/// and ASCII; numbers that read exactly by one multiplication or division;
/// each key once and every known key with a value of the type it wants. `out`
/// is then the record, with only `want` of the optional fields; `storage`
/// lends its storage. False for any other line, valid or not, and `out` is
/// then unspecified: this scan never decides a line is broken.
bool readPlainLine(const char* line, size_t length, const StatusFields& want, Status& out,
                   DecodeStorage& storage);

} // namespace dailylog
