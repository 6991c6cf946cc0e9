#pragma once

// The plain scan: reads a line exactly as the encoder writes it, without
// simdjson, which takes every other line. Relies on the padding after the
// line (keys are matched on their raw text) and on the temps cut to pass
// over chip sensors that are not asked for.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dailylog {

/// Whether the `length` bytes at `line` are of the encoder's form: no blank,
/// no escape, printable ASCII or well-formed UTF-8 in strings, numbers that
/// read exactly by one multiplication or division, each key once and every
/// known key with a value of the type it wants. `out` is then the record,
/// with only `want` of the optional fields; `apps` and `temps` lend their
/// storage to those fields. False for any other line, valid or not, and
/// `out` is then unspecified: this scan never decides a line is broken.
bool readPlainLine(const char* line, size_t length, const StatusFields& want, Status& out,
                   std::vector<AppHeat>& apps, std::map<std::string, double>& temps);

} // namespace dailylog
