#pragma once

// The simdjson reading: any line that is not of the encoder's plain form,
// read with simdjson On-Demand so that it answers what Status::decode
// answers, broken lines included. Relies on the padding after the line that
// simdjson needs, and on nlohmann's reader to judge values it does not read.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/DecodeStorage.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include <cstddef>
#include <simdjson.h>

namespace dailylog {

class JsonLineReader {
  public:
    /// Reads the `length` bytes at `line`, of which `capacity` are readable,
    /// into `out` with only `want` of the optional fields; `storage` lends its
    /// storage. False when the line is not a status record; `out` is then
    /// unspecified.
    bool read(const StatusFields& want, const char* line, size_t length, size_t capacity,
              Status& out, DecodeStorage& storage);

  private:
    simdjson::ondemand::parser parser;
};

} // namespace dailylog
