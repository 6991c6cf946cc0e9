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
#include <system_error>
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

    /// The whole test; answers the exit status. Refuses root (status 2),
    /// another test that runs (status 1) and a missing or stale service
    /// (status 1) before anything is read or changed; puts back what a test
    /// that died left behind; keeps the settings file on disk; from then on
    /// every way out gives it back: the stop signals (status 130), a standard
    /// output that can no longer be written (status 1), an unexpected
    /// failure. Answers 0 when done, 1 when a file could not be written, the
    /// settings could not be put back, or another program took them back.
    int run();

    /// The test after its checks, with the settings saved by
    /// SettingsLoan::begin; `first` is the service's record at the start.
    /// Answers the exit status as run() does.
    int execute(const Status& first);

    /// Writes the run's mode and floor, with its label, into the settings
    /// file; load boost and custom curve are the user's saved ones. From
    /// then on only records that carry the run's label are sampled. Empty
    /// when written; otherwise why not.
    std::error_code apply(const RunSpec& spec);

    /// Whether another program took the settings file back during the test
    /// (SettingsLoan::takenBack); once it has, the test stops.
    bool takenBack();

    /// The fan service's current record when it is fresh: under 5 s old by
    /// its time (one dated in the future counts), with a temperature, and
    /// not the same record for 5 s of the monotonic clock (a service that
    /// stopped leaves its last record behind).
    std::optional<Status> status();

    /// The sample of second `t` of `phase`; absent without a fresh record,
    /// or when the record is not of the run that apply() wrote last.
    std::optional<TestSample> sample(std::string phase, double t, double ops);

    /// Appends `text` to the existing file at `path`; it is never made.
    /// Empty when done; otherwise why not (files::append).
    static std::error_code appendFile(const std::string& path, std::string_view text);

    /// One load phase: the calling thread made the timekeeper
    /// (platform::setTimekeeperPriority), the workload started, then a
    /// sample at each of the o.seconds fixed one-second deadlines from its
    /// start, with the work done in the second before it, until another
    /// program takes the settings back; the workers are stopped before it
    /// returns.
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
    /// Names a file that could not be written (once per file).
    void check(const std::string& path, std::error_code error);

    TestPlaces places_;
    TestInputs inputs_;
    Clock& clock_;
    std::shared_ptr<TestConsole> console_;
    // The last record seen, and since when on the monotonic clock.
    std::optional<Instant> lastRecordTime_;
    Moment lastRecordSeen_{};
    // The label of the run whose settings apply() wrote last.
    std::optional<std::string> runLabel_;
    bool takenBack_ = false;
    // The files named as not written.
    std::vector<std::string> notWritten_;
};

/// `test [options]`: the options, then the whole test; answers its status.
int testCommand(const std::vector<std::string>& args);
