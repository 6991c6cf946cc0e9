#pragma once

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// What end-to-end tests need to run the built programs: temporary folders,
// programs run to their end or kept running while their output is read,
// signals, and a virtual Mac as a child process. Every wait has a deadline;
// nothing sleeps for a fixed time. Failures to start anything throw
// std::runtime_error, which fails the test with its message.
namespace harness {

/// A fresh folder under $TMPDIR (or /tmp), removed with its content at
/// destruction by the process that made it (a forked child that ends leaves
/// it to its parent).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// A path inside the folder.
    std::string operator/(std::string_view name) const;

  private:
    std::string path_;
    pid_t owner_;
};

/// The path of a program of this build ("ventara", "ventara-vmac"): looked up
/// in $VENTARA_BIN_DIR (which CTest sets to the build folder) and in its
/// immediate subfolders.
std::string binary(std::string_view name);

/// Environment variables set for a program on top of this process's own.
using Env = std::map<std::string, std::string>;

/// Given with designated initializers: {.env = {{"HOME", home}}, .timeout = 5}.
struct Options {
    Env env{};
    /// Written to the program's standard input, which is then closed; with
    /// none it reads an empty input.
    std::string input{};
    /// Seconds `run` waits before it kills the program.
    double timeout = 30;
    /// A folder to isolate the program's fixed paths in: it runs in a private
    /// mount namespace with <folder>/run over /run (so /var/run) and
    /// <folder>/log over /var/log, both made when missing. Needs root.
    std::optional<std::string> isolateIn{};
    /// More files or folders mounted in that namespace: each source over its
    /// target (a file over /proc/stat, for example).
    std::vector<std::pair<std::string, std::string>> binds{};
    /// The user and group ids to run the program as, after the mounts, with
    /// no other groups (an ordinary user, say 65534). Needs root.
    std::optional<std::pair<uid_t, gid_t>> user{};
};

struct Result {
    int status = -1;       // exit status; 128 + the signal when one ended it
    bool timedOut = false; // killed at the timeout
    std::string out;
    std::string err;
};

/// Runs a program to its end, or kills it at the timeout.
Result run(const std::string& program, const std::vector<std::string>& args,
           const Options& options = {});

/// A program running in the background. Its standard output can be read
/// line by line as it comes; standard error is collected on the side.
/// Destruction kills it (and its process group) if it still runs.
class Process {
  public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const Options& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    /// The next line of standard output without its line feed; absent when
    /// none came within `timeout` seconds or the output ended.
    std::optional<std::string> readLine(double timeout = 10);
    /// Reads lines until one contains `text` and answers it; absent when none
    /// did within `timeout`.
    std::optional<std::string> waitForLine(std::string_view text, double timeout = 10);
    /// Every line readLine gave so far.
    const std::vector<std::string>& lines() const { return lines_; }
    /// Standard error so far.
    std::string err();
    /// Closes this end of the program's standard output, as a reader that
    /// went away does (`| head`); what was not read yet is dropped.
    void closeOutput();

    void signal(int number);
    /// Whether the program still runs.
    bool running();
    /// Waits for the end; the status as in Result, absent when it still runs
    /// after `timeout` seconds.
    std::optional<int> wait(double timeout = 10);
    /// Sends `number`, waits for the end (killing it after `timeout`) and
    /// answers the status with the output not read yet.
    Result stop(int number = SIGTERM, double timeout = 10);

  private:
    /// Reads what is available, waiting up to `timeout` for something; false
    /// when neither pipe had anything to read.
    bool pump(double timeout);
    bool reap(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1, inFd_ = -1;
    std::string input_;
    size_t inputSent_ = 0;
    std::string out_, err_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

/// Polls `condition` until it holds or `timeout` seconds passed; whether it
/// held.
bool waitUntil(const std::function<bool()>& condition, double timeout = 5);

/// A socket path for this test process, also put into VENTARA_VMAC so that
/// the platform seam of this process (whose client takes the path once, on
/// first use) talks to the virtual Macs started there. Call it before any
/// platform call.
const std::string& processSocket();

/// A virtual Mac (`ventara-vmac serve`) running as a child process.
class VirtualMac {
  public:
    /// Starts one of `model` on `socket` (a fresh temporary folder's
    /// "vmac.sock" when empty) and waits until it answers.
    explicit VirtualMac(std::string model = "Mac17,9", std::string socket = "");
    ~VirtualMac();

    const std::string& model() const { return model_; }
    const std::string& socket() const { return socket_; }
    /// VENTARA_VMAC for the programs that should use it.
    Env env() const { return {{"VENTARA_VMAC", socket_}}; }

    /// `ventara-vmac ctl --socket <socket> <words>`.
    Result ctl(const std::vector<std::string>& words) const;
    /// Like ctl, and throws unless it succeeded.
    std::string ctlOrThrow(const std::vector<std::string>& words) const;

    /// Stops it with SIGTERM; throws unless it ends with status 0.
    Result stop();
    /// Starts it again (a stopped one, or after stop) and waits until it answers.
    void start();
    bool running() const { return process_ != nullptr; }

  private:
    std::string model_;
    std::optional<TempDir> dir_;
    std::string socket_;
    std::unique_ptr<Process> process_;
};

/// Whether something answers the virtual Mac protocol at `socket`.
bool vmacAnswers(const std::string& socket);

/// Whether this process runs as root.
bool runsAsRoot();

/// The lines of all the files in `folder` (not below it), as the daily log's
/// day files hold one record a line; 0 without the folder.
size_t lineCount(const std::string& folder);

/// Whether tests that need root must run: VENTARA_REQUIRE_ROOT is set (and
/// not "0"), as CI sets it.
bool rootRequired();

} // namespace harness

/// Skips the calling test, saying `why`, unless this process runs as root;
/// where root is required (harness::rootRequired) the test fails instead, so
/// that no test that needs root passes there without having run.
#define REQUIRE_ROOT(why)                                                                          \
    do {                                                                                           \
        if (!::harness::runsAsRoot()) {                                                            \
            if (::harness::rootRequired()) FAIL() << (why) << ", and VENTARA_REQUIRE_ROOT is set"; \
            GTEST_SKIP() << (why);                                                                 \
        }                                                                                          \
    } while (false)
