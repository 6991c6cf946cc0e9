#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/HeatTest/RunSpec.h"
#include "FanCore/HeatTest/TestSample.h"
#include "FanCore/Text/Clock.h"
#include "ventara/HeatTest/TestConsole.h"
#include "ventara/HeatTest/TestOptions.h"
#include "ventara/HeatTest/TestPlaces.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a heat test reads besides the status file: its clocks, the power
/// source and the model.
struct TestInputs {
    Clock* clock = &Clock::system();
    std::function<std::optional<bool>()> plugged;
    std::function<std::string()> model;

    /// The machine's.
    static TestInputs standard();
};

/// The heat test (`ventara test`): for each run of a shuffled plan it writes
/// the run's setting, with a label, into the user's settings file, which the
/// fan service follows; waits for the Mac to go idle; heats it with a
/// workload while it samples the service's status file once a second; times
/// the cool-down; and at the end puts the user's settings back and writes its
/// results folder. It never touches the fans itself and runs as the user.
class TestRunner {
  public:
    /// Computes the paths; does nothing else. The results folder is named
    /// after the local time now.
    explicit TestRunner(TestOptions options, TestPlaces places = TestPlaces::standard(),
                        TestInputs inputs = TestInputs::standard(),
                        std::shared_ptr<TestConsole> console = TestConsole::standard());

    const TestOptions o;
    const std::string settingsFile;
    const std::string outDir;

    /// The whole test. Refuses root (status 2) and a missing or stale
    /// service (status 1) before anything is read or changed; saves the
    /// settings file; from then on every way out puts it back: the stop
    /// signals (SIGINT, SIGTERM, SIGHUP end the program with status 130), a
    /// standard output that can no longer be written (status 1), an
    /// unexpected failure. Returns when the test is done.
    void run();

    /// The test after its checks, with the settings saved by
    /// SettingsLoan::begin; `first` is the service's record at the start.
    void execute(const Status& first);

    /// Writes the run's mode and floor, with its label, into the settings
    /// file; load boost and custom curve are the user's saved ones.
    void apply(const RunSpec& spec);

    /// The fan service's current record when it is fresh: under 5 s old by
    /// its time (one dated in the future counts), with a temperature, and
    /// not the same record for 5 s of the monotonic clock (a service that
    /// stopped leaves its last record behind).
    std::optional<Status> status();

    /// The sample of second `t` of `phase`; absent without a fresh record.
    std::optional<TestSample> sample(std::string phase, double t, double ops);

    /// Appends `text` to the existing file at `path`; does nothing when it
    /// cannot be opened (it does not exist, for example).
    static void appendFile(const std::string& path, std::string_view text);

    /// One load phase: the calling thread made the timekeeper
    /// (platform::setTimekeeperPriority), the workload started, then a
    /// sample at each of the o.seconds fixed one-second deadlines from its
    /// start, with the work done in the second before it; the workers are
    /// stopped before it returns.
    struct Load {
        Instant start{};
        std::vector<TestSample> samples;
        /// How late each deadline was met.
        std::vector<Moment::duration> lateness;
    };
    /// `each` (when set) sees every second with its sample.
    Load load(const std::string& kind,
              const std::function<void(long second, const std::optional<TestSample>&)>& each = {});

  private:
    /// A stamped console line; a line that cannot be written ends the test.
    void say(const std::string& message);
    /// An unstamped one.
    void show(const std::string& message);
    [[noreturn]] void outputLost();
    void installStopHandling();

    TestPlaces places_;
    TestInputs inputs_;
    Clock& clock_;
    std::shared_ptr<TestConsole> console_;
    // The last record seen, and since when on the monotonic clock.
    std::optional<Instant> lastRecordTime_;
    Moment lastRecordSeen_{};
};

/// `test [options]`: the options, then the whole test; answers 0 when done.
int testCommand(const std::vector<std::string>& args);
