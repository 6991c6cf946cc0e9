/*
 * Runs a logged series through the learnt model in closed loop. For each piece run() sets up the
 * model state, the controller and the heavy flag anew, then repeats one cycle: record the
 * temperature and fans, let the controller decide, move the fans, step the model. replay() and
 * replayLogged() differ only in the flag they pass to run(), while logged() copies the measured
 * values into the same form without a model.
 */
#include "FanCore/WhatIf/Replay.h"

#include "FanCore/Control/Controller.h"
#include "FanCore/Telemetry/ThermalPressure.h"

#include <algorithm>

namespace WhatIf {

namespace {

// The pressure from the hottest temperature, with the log's way back.
class Pressure {
  public:
    explicit Pressure(const Learnt& learnt) : learnt_(learnt) {}
    bool known() const { return learnt_.heavyFrom.has_value(); }
    void start(const std::optional<int>& logged) {
        // A piece whose first second has no logged pressure starts as not heavy.
        heavy_ = logged && *logged >= ThermalPressure::heavy;
    }
    bool next(double temp) {
        // Between the two limits the last answer stands: with 60 and 55, a reading of 58 is heavy
        // on the way down but not on the way up. Both limits are read unchecked, so callers ask
        // known() first.
        if (temp >= *learnt_.heavyFrom)
            heavy_ = true;
        else if (temp < *learnt_.heavyUntil)
            heavy_ = false;
        return heavy_;
    }

  private:
    const Learnt& learnt_;
    bool heavy_ = false;
};

Trace run(const LogSeries& series, const Learnt& learnt, const Settings& settings, bool asLogged) {
    Trace trace;
    const size_t count = series.seconds.size();
    trace.temp.resize(count);
    trace.fans.resize(count);
    Pressure pressure(learnt);
    if (pressure.known()) trace.heavy.resize(count);
    const Stepper stepper(learnt.model);
    for (size_t p = 0; p < series.pieces(); ++p) {
        const size_t first = series.pieceStarts[p], end = series.pieceEnd(p);
        const Second& s0 = series.seconds[first];
        const double gpu0 = s0.gpuTemp.value_or(0);
        auto state = learnt.model.start(s0.cpuTemp.value_or(s0.temp), s0.gpuTemp ? &gpu0 : nullptr,
                                        {s0.busy, s0.gpu, s0.fans});
        const bool gpuShown = s0.gpuTemp.has_value();
        // The GPU counts only if the first second of the piece logged its temperature; otherwise
        // the modelled GPU could raise a reading that the log took from the CPU alone.
        const auto hottest = [&] { return gpuShown ? std::max(state.cpu, state.gpu) : state.cpu; };
        Controller controller;
        Settings now = settings.validated();
        double fans = s0.fans;
        double temp = s0.temp;
        if (pressure.known()) pressure.start(s0.pressure);
        for (size_t k = first; k < end; ++k) {
            const Second& s = series.seconds[k];
            // Recorded before the step, so entry k holds what the controller sees at k, and the
            // first entry of a piece is the logged one.
            trace.temp[k] = temp;
            trace.fans[k] = fans;
            if (pressure.known()) trace.heavy[k] = pressure.next(temp);
            if (asLogged) {
                // Copied afresh each second, so nothing that validated() changes under one mode
                // carries over to the next.
                now = settings;
                now.mode = s.mode;
                now = now.validated();
            }
            // The controller also runs in seconds whose answer goes unused, so its own state keeps
            // up with the temperature.
            const Decision decision = controller.step(temp, s.busy * 100, now, 1);
            // The last second has no successor in its piece, and stepping on would read past the
            // series or bridge a gap.
            if (k + 1 == end) break;
            const Second& next = series.seconds[k + 1];
            double nextFans;
            if (asLogged && !s.target) {
                nextFans = next.fans;
            } else {
                const double goal = std::clamp(decision.percentage().value_or(0) / 100, 0.0, 1.0);
                // The fans cover a fixed share of the remaining way each second: at 0.5 with a
                // goal of 1 and a follow of 0.4 they reach 0.7.
                nextFans = fans + learnt.fanFollow * (goal - fans);
            }
            stepper.step(state, between(s, next, fans, nextFans));
            fans = nextFans;
            // The drift corrects only the reading, not the model state, so it does not build up.
            // It is indexed by the whole series, not by the piece.
            temp = hottest() + (learnt.drift.empty() ? 0 : learnt.drift[k + 1]);
        }
    }
    return trace;
}

} // namespace

Trace replay(const LogSeries& series, const Learnt& learnt, const Settings& settings) {
    return run(series, learnt, settings, false);
}

Trace replayLogged(const LogSeries& series, const Learnt& learnt, const Settings& settings) {
    return run(series, learnt, settings, true);
}

Trace logged(const LogSeries& series) {
    Trace trace;
    bool pressureSeen = false;
    for (const Second& s : series.seconds) {
        trace.temp.push_back(s.temp);
        trace.fans.push_back(s.fans);
        pressureSeen = pressureSeen || s.pressure.has_value();
    }
    if (pressureSeen) {
        // One pressure reading anywhere fills the whole vector, and seconds without one count as
        // not heavy.
        for (const Second& s : series.seconds)
            trace.heavy.push_back(s.pressure && *s.pressure >= ThermalPressure::heavy);
    }
    return trace;
}

} // namespace WhatIf
