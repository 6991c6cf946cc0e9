/*
 * Summarises a span of the log up to a given moment. The first pass feeds each record to both the
 * timeline and the event reader; the second runs only if the timeline finds a hottest stretch,
 * since that stretch sets its bounds.
 */
#include "FanCore/History/Window.h"

namespace History {

namespace {

// The fields either reader needs.
StatusFields unite(const StatusFields& a, const StatusFields& b) {
    // A field left out here keeps its default whatever the readers ask for, so a new one needs its
    // line too.
    StatusFields u;
    u.temp = a.temp || b.temp;
    u.target = a.target || b.target;
    u.error = a.error || b.error;
    u.cpuTemp = a.cpuTemp || b.cpuTemp;
    u.gpuTemp = a.gpuTemp || b.gpuTemp;
    u.temps = a.temps || b.temps;
    u.gpu = a.gpu || b.gpu;
    u.pressure = a.pressure || b.pressure;
    u.plugged = a.plugged || b.plugged;
    u.label = a.label || b.label;
    u.apps = a.apps || b.apps;
    u.model = a.model || b.model;
    u.readOnly = a.readOnly || b.readOnly;
    u.note = a.note || b.note;
    u.rule = a.rule || b.rule;
    return u;
}

} // namespace

std::optional<Window> Window::read(const DailyLog& log, Instant now, double hours) {
    const Instant start = now - std::chrono::duration<double>(hours * 3600);
    Window w{hours, start, now, 0, Timeline(start, now), {}, std::nullopt, {}};

    const StatusFields fields = unite(Timeline::fields(), EventReader::fields());
    EventReader events(start);
    log.streamRecent(start, now, fields, [&](const Status& record) {
        ++w.records;
        w.timeline.add(record);
        events.add(record);
    });
    if (w.records == 0) return std::nullopt;
    w.events = events.finish(now);

    w.hottest = w.timeline.hottest(hotSeconds);
    if (w.hottest) {
        StatusFields apps = StatusFields::none();
        apps.apps = true;
        HeatTest::AppHeatSums sums;
        static const std::vector<AppHeat> none;
        // Both ends are whole seconds of the timeline: the last one is left
        // out, as it starts the second after the stretch.
        const Instant last = w.hottest->to - std::chrono::duration<double>(1e-6);
        // A record without programs is still added as an empty sample and so lowers the means:
        // 12.5 W in 60 of 240 records ranks as about 3.13 W.
        log.streamRecent(w.hottest->from, last, apps,
                   [&](const Status& record) { sums.add(record.apps ? *record.apps : none); });
        if (sums.samples() > 0) w.programs = sums.ranked(programsListed);
    }
    return w;
}

} // namespace History
