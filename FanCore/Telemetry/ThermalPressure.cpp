/*
 * The constructor registers once and keeps the token, which level() passes to the source on each
 * call to get the current state; a failure at either step shows up as an absent level.
 */
#include "FanCore/Telemetry/ThermalPressure.h"

#include "FanCore/Platform/Machine.h"

#include <limits>

ThermalPressure::ThermalPressure(Source source) : source_(std::move(source)) {
    int32_t token = 0;
    // The && keeps an empty registerCheck from being called; 0 means success.
    ok_ = source_.registerCheck && source_.registerCheck(&token) == 0;
    if (ok_) token_ = token;
}

ThermalPressure::Source ThermalPressure::defaultSource() {
    return {platform::thermalRegister, platform::thermalState};
}

std::optional<int> ThermalPressure::level() const {
    if (!ok_ || !source_.getState) return std::nullopt;
    uint64_t state = 0;
    if (source_.getState(token_, &state) != 0) return std::nullopt;
    // A state that fits no int would turn into a wrong (even negative) level.
    if (state > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(state);
}
