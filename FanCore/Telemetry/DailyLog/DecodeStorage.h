#pragma once

// What decoding a line needs beyond the line and the record: the storage of
// the record's lists and of unescaped text, kept from one line to the next so
// that its allocations are reused. Relies on the lines of one log being
// alike: the same sensors and about as many apps from second to second.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusKeys.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dailylog {

// Per key, the key that followed it in the last line (unknown at first); at
// the index of unknown, the line's first key.
using TopKeyOrder = std::array<TopKey, static_cast<size_t>(TopKey::unknown) + 1>;

struct DecodeStorage {
    std::vector<AppHeat> apps;
    std::map<std::string, double> temps;
    std::string unescaped;
    TopKeyOrder keyAfter = [] {
        TopKeyOrder order;
        order.fill(TopKey::unknown);
        return order;
    }();

    /// Leaves every optional field of `out` absent; the storage of its apps
    /// and temps is kept here, for the next line to fill.
    void clearOptional(Status& out) {
        out.temp.reset();
        out.target.reset();
        out.error.reset();
        out.cpuTemp.reset();
        out.gpuTemp.reset();
        if (out.temps) {
            temps.swap(*out.temps);
            out.temps.reset();
        }
        out.gpu.reset();
        out.pressure.reset();
        out.plugged.reset();
        out.label.reset();
        if (out.apps) {
            apps.swap(*out.apps);
            out.apps.reset();
        }
        out.model.reset();
        out.readOnly.reset();
        out.note.reset();
        out.rule.reset();
    }
};

} // namespace dailylog
