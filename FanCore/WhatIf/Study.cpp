/*
 * Gathers what a what-if run reports. study() puts three kinds of trace side by side, the log
 * itself, the model under the logged modes and the model under each setting tried, and figuresOf()
 * reduces each to the same summary, so they can be compared.
 */
#include "FanCore/WhatIf/Study.h"

#include <algorithm>

namespace WhatIf {

Figures figuresOf(const Trace& trace) {
    Figures f;
    // An empty trace keeps the default figures; going on would read the end iterator and divide by
    // zero.
    if (trace.temp.empty()) return f;
    f.peak = *std::max_element(trace.temp.begin(), trace.temp.end());
    double temps = 0, fans = 0;
    for (size_t k = 0; k < trace.temp.size(); ++k) {
        temps += trace.temp[k];
        fans += trace.fans[k];
        // A share exactly at the limit does not count as high.
        if (trace.fans[k] > Figures::fansHighShare) ++f.fansHigh;
    }
    f.mean = temps / double(trace.temp.size());
    f.meanFans = fans / double(trace.temp.size()) * 100;
    if (!trace.heavy.empty())
        f.heavy = size_t(std::count(trace.heavy.begin(), trace.heavy.end(), true));
    return f;
}

Study study(const LogSeries& series, const Learnt& learnt, const Settings& user,
            const std::vector<Setting>& settings, double hours) {
    Study s;
    s.hours = hours;
    s.seconds = series.seconds.size();
    s.pieces = series.pieces();
    s.learnt = learnt;
    s.user = user;
    for (const Second& second : series.seconds) {
        if (!second.target) ++s.unsteered;
        if (second.mode == Mode::custom) ++s.customSeconds;
    }
    s.real = logged(series);
    s.realFigures = figuresOf(s.real);
    s.modelled = replayLogged(series, learnt, user);
    s.modelledFigures = figuresOf(s.modelled);
    for (const Setting& setting : settings) {
        Outcome o{setting, replay(series, learnt, setting.settings), {}};
        // Figures are taken from the trace already stored in the outcome, before the outcome is
        // moved away.
        o.figures = figuresOf(o.trace);
        s.outcomes.push_back(std::move(o));
    }
    return s;
}

} // namespace WhatIf
