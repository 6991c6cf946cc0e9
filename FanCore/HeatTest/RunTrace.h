#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/RunResult.h"
#include "FanCore/HeatTest/TestSample.h"

#include <vector>

// The seconds of each run as the report's plots draw them: every run on one
// time axis that starts its load at 0, so that runs line up however long
// they waited for idle.
namespace HeatTest {

/// One second of a run: seconds from the start of its load (negative while
/// it waited for idle, past the load's length while it cooled down), the
/// chip temperature and the mean fan speed.
struct TracePoint {
    double second = 0;
    double temp = 0;
    double rpm = 0;

    bool operator==(const TracePoint&) const = default;
};

/// The seconds of one run, in order; empty when none are known.
using RunTrace = std::vector<TracePoint>;

/// A run's trace from its samples as the runner took them: the idle sample
/// at t sits at t − idleWait (the load began when the idle wait ended), the
/// load's at t, the cool-down's at loadSeconds + t.
RunTrace traceOf(const std::vector<TestSample>& idle, const std::vector<TestSample>& load,
                 const std::vector<TestSample>& cool, double idleWait, double loadSeconds);

/// The traces of `runs` (in the order they ran) from the rows of samples.csv:
/// each run takes the next rows labelled as it that run through idle, load
/// and cool-down in order. `loadSeconds` is the length of a load; 0 when
/// unknown, and each run's last load second is taken then.
std::vector<RunTrace> tracesFromSamples(const std::vector<LabelledSample>& rows,
                                        const std::vector<RunResult>& runs, double loadSeconds);

/// The fan service's records (oldest first) of each of `runs` (in the order
/// they ran): those labelled as the run from the start of its idle wait
/// until the next run's idle wait begins, or until a record labelled
/// otherwise follows them (the test ended; a later test may use the label
/// again).
std::vector<std::vector<Status>> recordsOfRuns(const std::vector<Status>& records,
                                               const std::vector<RunResult>& runs);

/// The traces of `runs` from the fan service's records (oldest first): each
/// run's records (recordsOfRuns) with a temperature, timed from its load's
/// start.
std::vector<RunTrace> tracesFromLog(const std::vector<Status>& records,
                                    const std::vector<RunResult>& runs);

} // namespace HeatTest
