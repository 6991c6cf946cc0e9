/*
 * Rebuilds what each run looked like over time, from the runner's sample rows or from the
 * service's log. Rows are first cut into segments, which are then handed to the runs in order; log
 * records are picked by a time window and a label. Both ways give exactly one entry per run, empty
 * if nothing matched, so callers can pair results with runs by index. Both rely on the runs being
 * in the order they ran.
 */
#include "FanCore/HeatTest/RunTrace.h"

#include <algorithm>

namespace HeatTest {

namespace {

int phaseOrder(const std::string& phase) {
    if (phase == "idle") return 0;
    if (phase == "load") return 1;
    if (phase == "cool") return 2;
    return -1;
}

// The runner's samples of one run, by phase.
struct Phases {
    std::vector<TestSample> idle, load, cool;

    std::vector<TestSample>* of(int order) {
        return order == 0 ? &idle : order == 1 ? &load : order == 2 ? &cool : nullptr;
    }
};

// Rows of one label that go on in phase and time order belong to one run; a
// step back starts the next run of the same label.
struct Segment {
    std::string label;
    Phases phases;
    int lastOrder = -1;
    double lastT = 0;
};

std::vector<Segment> segments(const std::vector<LabelledSample>& rows) {
    std::vector<Segment> out;
    for (const auto& row : rows) {
        const int order = phaseOrder(row.sample.phase);
        if (order < 0) continue;
        Segment* last = out.empty() ? nullptr : &out.back();
        // The phase is compared before the time because t may start again in each phase: idle 0,
        // load 1, cool 1 is one run, and a following idle 0 opens the next. An equal t in the same
        // phase also opens a new one.
        const bool goesOn =
            last && last->label == row.run &&
            (order > last->lastOrder || (order == last->lastOrder && row.sample.t > last->lastT));
        if (!goesOn) out.push_back({row.run, {}, -1, 0});
        // Fetched again because push_back may have moved the elements, which leaves `last`
        // dangling.
        Segment& segment = out.back();
        segment.phases.of(order)->push_back(row.sample);
        segment.lastOrder = order;
        segment.lastT = row.sample.t;
    }
    return out;
}

double seconds(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

RunTrace traceOf(const std::vector<TestSample>& idle, const std::vector<TestSample>& load,
                 const std::vector<TestSample>& cool, double idleWait, double loadSeconds) {
    RunTrace trace;
    trace.reserve(idle.size() + load.size() + cool.size());
    // With an idle wait of 2, the idle samples at 0 and 1 land at -2 and -1.
    for (const auto& s : idle)
        trace.push_back({s.t - idleWait, s.temp, s.rpm});
    for (const auto& s : load)
        trace.push_back({s.t, s.temp, s.rpm});
    for (const auto& s : cool)
        trace.push_back({loadSeconds + s.t, s.temp, s.rpm});
    return trace;
}

std::vector<RunTrace> tracesFromSamples(const std::vector<LabelledSample>& rows,
                                        const std::vector<RunResult>& runs, double loadSeconds) {
    const auto found = segments(rows);
    std::vector<RunTrace> traces;
    size_t next = 0;
    for (const auto& run : runs) {
        const std::string label = run.spec.label();
        // The search starts after the last segment taken, so two runs with one label get
        // successive segments.
        size_t i = next;
        while (i < found.size() && found[i].label != label)
            ++i;
        // `next` stays put here, so a run whose rows are lost does not use up the segments of the
        // runs after it.
        if (i == found.size()) {
            traces.emplace_back();
            continue;
        }
        const Phases& p = found[i].phases;
        double length = loadSeconds;
        // With load samples at 1 and 2 the length becomes 2, and a cool-down sample at 1 lands at
        // 3.
        if (!(length > 0)) {
            for (const auto& s : p.load)
                length = std::max(length, s.t);
        }
        traces.push_back(traceOf(p.idle, p.load, p.cool, run.idleWait, length));
        next = i + 1;
    }
    return traces;
}

std::vector<std::vector<Status>> recordsOfRuns(const std::vector<Status>& records,
                                               const std::vector<RunResult>& runs) {
    // A run's label is set as its idle wait starts, which is its load's
    // start less the wait, counted in whole seconds (so up to half a second
    // earlier); it holds until the next run's wait starts.
    const auto waitStart = [](const RunResult& run) {
        // A load at 1000 after a wait of 10 gives 989.5, so the record at 990 is in and the one at
        // 989 is out.
        return run.start - std::chrono::duration<double>(run.idleWait + 0.5);
    };
    std::vector<std::vector<Status>> out;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunResult& run = runs[i];
        const std::string label = run.spec.label();
        const Instant from = waitStart(run);
        // The last run has no successor to bound it; only a change of label ends its records.
        const Instant until = i + 1 < runs.size() ? waitStart(runs[i + 1]) : Instant::max();
        std::vector<Status> own;
        for (const auto& record : records) {
            if (record.time < from || record.time >= until) continue;
            if (record.label == label) {
                own.push_back(record);
            } else if (!own.empty()) {
                // Records with another label are passed over until the first match, as the service
                // may take up the new label a little late. After a match they end the run, which
                // is why the records must be in time order.
                break;
            }
        }
        out.push_back(std::move(own));
    }
    return out;
}

std::vector<RunTrace> tracesFromLog(const std::vector<Status>& records,
                                    const std::vector<RunResult>& runs) {
    const auto own = recordsOfRuns(records, runs);
    std::vector<RunTrace> traces;
    for (size_t i = 0; i < runs.size(); ++i) {
        RunTrace trace;
        for (const auto& record : own[i]) {
            if (!record.temp) continue;
            // Only the temperature and fan speed are used from the sample, so the phase and the
            // two zeros passed here do not reach the trace.
            const TestSample s = sampleOf(record, "", 0, 0);
            trace.push_back({seconds(runs[i].start, record.time), s.temp, s.rpm});
        }
        traces.push_back(std::move(trace));
    }
    return traces;
}

} // namespace HeatTest
