// The status file as a reader finds it: whole, torn or hand-edited.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "fuzz/Check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

bool finite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

// Whether JSON can hold every number of the record.
bool allFinite(const Status& s) {
    bool ok = std::isfinite(text::epochSeconds(s.time)) && std::isfinite(s.busy) &&
              finite(s.temp) && finite(s.target) && finite(s.cpuTemp) && finite(s.gpuTemp) &&
              finite(s.gpu);
    for (const auto& fan : s.fans) {
        ok = ok && std::isfinite(fan.rpm) && std::isfinite(fan.min) && std::isfinite(fan.max) &&
             finite(fan.target);
    }
    if (s.temps) {
        for (const auto& [name, value] : *s.temps)
            ok = ok && std::isfinite(value);
    }
    if (s.apps) {
        for (const auto& app : *s.apps)
            ok = ok && std::isfinite(app.watts) && std::isfinite(app.cpu);
    }
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto status = Status::decode(text);

    // The log's decoder, with every field asked for, answers the same.
    static StatusLineDecoder lineDecoder;
    const auto line = lineDecoder.decode(text);
    FUZZ_CHECK(line.has_value() == status.has_value());
    if (!status) return 0;
    FUZZ_CHECK(*line == *status);

    // With no optional field asked for, the record is taken all the same.
    static StatusLineDecoder bare(StatusFields::none());
    const auto required = bare.decode(text);
    FUZZ_CHECK(required.has_value());
    FUZZ_CHECK(required->time == status->time && required->busy == status->busy &&
               required->mode == status->mode && required->safety == status->safety &&
               required->fans == status->fans);
    FUZZ_CHECK(!required->temp && !required->temps && !required->apps && !required->note);

    // Re-encoded, it decodes to an equal record and encodes the same again.
    const std::string encoded = status->encoded();
    FUZZ_CHECK(encoded.empty() == !allFinite(*status));
    if (encoded.empty()) return 0;
    FUZZ_CHECK(encoded.find('\n') == std::string::npos);
    const auto again = Status::decode(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *status);
    FUZZ_CHECK(again->encoded() == encoded);
    return 0;
}
