/*
 * Turns status records into the seconds a replay can run on. add() takes them one at a time and
 * keeps a flag between calls that says whether the next usable record opens a new piece. read()
 * streams a log window through add(), asking for the fields that fields() names.
 */
#include "FanCore/WhatIf/LogSeries.h"

#include <algorithm>
#include <cmath>

namespace WhatIf {

void LogSeries::add(const Status& record) {
    ++records;
    const double time = text::epochSeconds(record.time);
    const auto fans = fanShare(record.fans);
    if (!record.temp || !std::isfinite(*record.temp) || !fans || record.error ||
        !std::isfinite(record.busy)) {
        // Only the flag is set here, so a run of unusable records opens one piece later and no
        // piece is ever empty.
        cut_ = true;
        return;
    }
    // A repeated time is a cut too, so time strictly rises within a piece.
    if (!seconds.empty() && !(time - seconds.back().time <= gap && time > seconds.back().time))
        cut_ = true;
    if (cut_) pieceStarts.push_back(seconds.size());
    cut_ = false;

    Second s;
    s.time = time;
    s.temp = *record.temp;
    s.cpuTemp = record.cpuTemp;
    s.gpuTemp = record.gpuTemp;
    s.busy = std::clamp(record.busy / 100, 0.0, 1.0);
    s.gpu = record.gpu && std::isfinite(*record.gpu) ? std::clamp(*record.gpu / 100, 0.0, 1.0) : 0;
    s.fans = *fans;
    if (record.target && std::isfinite(*record.target))
        s.target = std::clamp(*record.target / 100, 0.0, 1.0);
    s.mode = record.mode;
    s.pressure = record.pressure;
    seconds.push_back(s);
}

StatusFields LogSeries::fields() {
    StatusFields fields = StatusFields::none();
    fields.temp = fields.target = fields.error = fields.cpuTemp = fields.gpuTemp = fields.gpu =
        fields.pressure = true;
    return fields;
}

LogSeries LogSeries::read(const DailyLog& log, Instant start, Instant end) {
    LogSeries series;
    log.stream(start, end, fields(), [&](const Status& record) { series.add(record); });
    return series;
}

} // namespace WhatIf
