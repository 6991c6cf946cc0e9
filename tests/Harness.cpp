/*
 * Starts programs for the tests, feeds and drains their pipes, and ends them within a time limit.
 * Process forks the program and pump() does the pipe traffic; readLine(), err(), wait() and stop()
 * are loops around pump(), so reading one stream also moves the others along. run() wraps one
 * whole program life in a call. VirtualMac keeps a `ventara-vmac serve` Process on a socket and
 * talks to it through separate `ctl` runs. TempDir supplies folders that vanish with their owner.
 */
#include "tests/Harness.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll() takes a negative timeout as "wait for ever". Less than a whole
// millisecond counts as expired: 0.9 ms gives 0.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The shell line that mounts the isolated folders, then each further source
// over its target up to a "--", and then runs the program.
constexpr const char* isolateScript =
    "mount --bind \"$1\" /run && mount --bind \"$2\" /var/log && shift 2 && "
    "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" && shift 2 || exit 125; done && "
    "shift && exec \"$@\"";

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ventara-test-XXXXXX";
    // mkdtemp() replaces the six X in place, so `pattern` holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    }
    path_ = pattern;
    owner_ = getpid();
}

TempDir::~TempDir() {
    // A forked child inherits a copy of this object and may run its destructor on exit, as with
    // the static folder in processSocket(). Only the process that made the folder may delete it.
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

// Looks in VENTARA_BIN_DIR itself, then one level of folders below it, and takes the first match.
// Deeper folders are not searched.
std::string binary(std::string_view name) {
    const char* dir = std::getenv("VENTARA_BIN_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("VENTARA_BIN_DIR is not set (run the tests with ctest)");
    namespace fs = std::filesystem;
    const auto executable = [](const fs::path& path) {
        std::error_code error;
        return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
    };
    const fs::path root(dir);
    if (executable(root / name)) return (root / name).string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.is_directory(error) && executable(entry.path() / name)) {
            return (entry.path() / name).string();
        }
    }
    throw std::runtime_error("no program " + std::string(name) + " under " + root.string());
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const Options& options)
    : input_(options.input) {
    std::vector<std::string> argv;
    // The wrappers nest: unshare opens a private mount namespace, the shell mounts inside it, then
    // setpriv changes the user, then the program runs. The mounts need privileges, so setpriv has
    // to come after them.
    if (options.isolateIn) {
        const std::string run = *options.isolateIn + "/run", log = *options.isolateIn + "/log";
        mkdir(run.c_str(), 0755);
        mkdir(log.c_str(), 0755);
        // The "sh" after the script becomes $0, so the run folder is $1 and the log folder $2.
        // After `shift 2` come the source and target pairs, up to the "--" that ends the loop even
        // when there are none.
        argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", isolateScript, "sh",
                run,       log};
        for (const auto& [source, target] : options.binds) {
            argv.push_back(source);
            argv.push_back(target);
        }
        argv.push_back("--");
    }
    if (options.user) {
        argv.insert(argv.end(),
                    {"setpriv", "--reuid=" + std::to_string(options.user->first),
                     "--regid=" + std::to_string(options.user->second), "--clear-groups", "--"});
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    // The environment: this process's, with the options' variables in place.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        // Inherited entries that the options replace are left out, since with two entries of one
        // name the program could see the old one.
        if (!options.env.count(name)) env.emplace_back(text);
    }
    for (const auto& [name, value] : options.env)
        env.push_back(name + "=" + value);

    // The pointers aim into the strings of `argv` and `env`, so neither vector may grow from here
    // on.
    std::vector<char*> argPointers, envPointers;
    for (auto& arg : argv)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    for (auto& entry : env)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray writing end
    // would hold back the end of output. The dup2() copies in the child lose the flag and survive
    // exec.
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes: " + std::string(std::strerror(errno)));
    }
    const std::string file = argv[0];
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        // Own process group, so destruction can end whatever it started.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (file.find('/') != std::string::npos) {
            execve(file.c_str(), argPointers.data(), envPointers.data());
        } else {
            execvpe(file.c_str(), argPointers.data(), envPointers.data());
        }
        // Reached only when exec failed. The reason goes to the child's standard error, where
        // err() finds it. _exit() skips the exit handlers and static destructors copied from the
        // test process.
        const std::string message = "cannot run " + file + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] auto written = write(2, message.data(), message.size());
        _exit(127);
    }
    // As long as this process held a writing end itself, reading would never report the end of
    // output.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    outFd_ = out[0];
    errFd_ = err[0];
    inFd_ = in[1];
    // Without this, a long input could block here while the program blocks on its own full output
    // pipe.
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    fcntl(inFd_, F_SETFL, O_NONBLOCK);
    // With nothing to send, the program sees the end of its input at once.
    if (input_.empty()) {
        close(inFd_);
        inFd_ = -1;
    }
}

Process::~Process() {
    if (!status_) {
        // The group takes in whatever the program started. The second kill covers the moment
        // before the child has made its group.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {outFd_, errFd_, inFd_}) {
        if (fd >= 0) close(fd);
    }
}

// One round of poll() over the pipes still open. False means that nothing was ready in time,
// poll() failed or no pipe is left; in the last case it returns at once, without waiting.
bool Process::pump(double timeout) {
    pollfd fds[3];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (inFd_ >= 0) fds[count++] = {inFd_, POLLOUT, 0};
    if (count == 0) return false;
    const int ready = poll(fds, count, int(timeout * 1000));
    if (ready <= 0) return false;
    char buffer[65536];
    for (nfds_t i = 0; i < count; ++i) {
        if (!fds[i].revents) continue;
        // A reference to the member, so that setting it to -1 after the close takes the pipe out
        // of later rounds.
        int& fd = fds[i].fd == outFd_ ? outFd_ : fds[i].fd == errFd_ ? errFd_ : inFd_;
        if (fd == inFd_) {
            const ssize_t sent = write(fd, input_.data() + inputSent_, input_.size() - inputSent_);
            if (sent > 0) inputSent_ += size_t(sent);
            if (sent < 0 && errno == EAGAIN) continue;
            if (sent <= 0 || inputSent_ == input_.size()) {
                close(fd);
                fd = -1;
            }
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            (fd == outFd_ ? out_ : err_).append(buffer, size_t(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd);
            fd = -1;
        }
    }
    return true;
}

// Looks at the buffer before the clock, so a line already received is returned even with a timeout
// of 0. Empty means either that time ran out or that the output ended.
std::optional<std::string> Process::readLine(double timeout) {
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        const size_t end = out_.find('\n');
        if (end != std::string::npos) {
            std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            lines_.push_back(line);
            return line;
        }
        if (outFd_ < 0) {
            // The output ended: a last line without a line feed still counts.
            if (out_.empty()) return std::nullopt;
            std::string line = std::move(out_);
            out_.clear();
            lines_.push_back(line);
            return line;
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0) return std::nullopt;
        pump(left / 1000.0);
    }
}

// One deadline covers all lines. Lines that don't match are consumed too, so they are missing from
// the output stop() returns.
std::optional<std::string> Process::waitForLine(std::string_view text, double timeout) {
    const auto deadline = deadlineAfter(timeout);
    while (auto line = readLine(millisecondsLeft(deadline) / 1000.0)) {
        if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

std::string Process::err() {
    while (errFd_ >= 0 && pump(0)) {
    }
    return err_;
}

void Process::closeOutput() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
    out_.clear();
}

// Once the process has been reaped, its number may belong to another one, so nothing is sent.
void Process::signal(int number) {
    if (!status_) kill(pid_, number);
}

// waitpid() yields the status only once, so it is kept in status_. A death by signal becomes 128
// plus its number: SIGKILL gives 137.
bool Process::reap(bool block) {
    if (status_) return true;
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool Process::running() {
    return !reap(false);
}

std::optional<int> Process::wait(double timeout) {
    const auto deadline = deadlineAfter(timeout);
    // Output keeps being drained, so a program never blocks on a full pipe.
    while (!reap(false)) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) return std::nullopt;
        // Short slices let the loop notice the end of a silent program. With both outputs closed
        // pump() may return at once, and the sleep keeps the loop from spinning.
        if (!pump(std::min(left, 10) / 1000.0) && outFd_ < 0 && errFd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
    }
    return status_;
}

// Signal 0 sends nothing, which lets run() use this to collect the output of a program that has
// already ended. A program that outlasts the timeout is killed with its group.
Result Process::stop(int number, double timeout) {
    Result result;
    signal(number);
    if (!wait(timeout)) {
        result.timedOut = true;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    // Whatever is still in the pipes (children of the program may hold them
    // open, so only briefly).
    const auto deadline = deadlineAfter(2);
    while ((outFd_ >= 0 || errFd_ >= 0) && millisecondsLeft(deadline) > 0)
        pump(0.05);
    result.status = *status_;
    result.out = std::move(out_);
    result.err = std::move(err_);
    out_.clear();
    err_.clear();
    return result;
}

Result run(const std::string& program, const std::vector<std::string>& args,
           const Options& options) {
    Process process(program, args, options);
    Result result;
    if (!process.wait(options.timeout)) {
        result = process.stop(SIGKILL, 5);
        // stop() sets this only when its own wait runs out, and after SIGKILL it normally does
        // not.
        result.timedOut = true;
        return result;
    }
    return process.stop(0, 5);
}

// The condition is tested before the clock, so it runs at least once. A slow condition can overrun
// the timeout, because it is not interrupted.
bool waitUntil(const std::function<bool()>& condition, double timeout) {
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first call also sets VENTARA_VMAC for this process, so code under test that runs in-process,
// or in its forks, finds the same socket.
const std::string& processSocket() {
    static const TempDir dir;
    static const std::string path = [] {
        std::string socket = dir / "vmac.sock";
        setenv("VENTARA_VMAC", socket.c_str(), 1);
        return socket;
    }();
    return path;
}

// Connecting is not enough: the server must also answer a request in full with status 0.
bool vmacAnswers(const std::string& socket) {
    const int fd = vmac::connectTo(socket);
    if (fd < 0) return false;
    vmac::Request request{};
    request.op = vmac::Op::model;
    vmac::Reply reply{};
    const bool answered = vmac::sendAll(fd, &request, sizeof request) &&
                          vmac::receiveAll(fd, &reply, sizeof reply) && reply.status == 0;
    close(fd);
    return answered;
}

VirtualMac::VirtualMac(std::string model, std::string socket) : model_(std::move(model)) {
    if (socket.empty()) {
        dir_.emplace();
        socket = *dir_ / "vmac.sock";
    }
    socket_ = std::move(socket);
    start();
}

// Goes to the Process directly, because VirtualMac::stop() throws on a bad status and a destructor
// must not.
VirtualMac::~VirtualMac() {
    if (process_) process_->stop(SIGTERM, 5);
}

void VirtualMac::start() {
    if (process_) return;
    process_ = std::make_unique<Process>(
        binary("ventara-vmac"),
        std::vector<std::string>{"serve", "--model", model_, "--socket", socket_});
    // A server that dies early ends the wait too, instead of using up the 10 seconds. That is why
    // running() is asked again below.
    const bool answered =
        waitUntil([&] { return !process_->running() || vmacAnswers(socket_); }, 10);
    if (!answered || !process_->running()) {
        const Result result = process_->stop(SIGKILL, 5);
        process_.reset();
        throw std::runtime_error("ventara-vmac did not come up on " + socket_ + " (status " +
                                 std::to_string(result.status) + "): " + result.err);
    }
}

Result VirtualMac::stop() {
    if (!process_) throw std::runtime_error("ventara-vmac is not running");
    Result result = process_->stop(SIGTERM, 10);
    // Cleared before the status check, so start() can bring up the same model on the same socket
    // even after a throw.
    process_.reset();
    if (result.status != 0) {
        throw std::runtime_error("ventara-vmac ended with status " + std::to_string(result.status) +
                                 ": " + result.err);
    }
    return result;
}

Result VirtualMac::ctl(const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"ctl", "--socket", socket_};
    args.insert(args.end(), words.begin(), words.end());
    return run(binary("ventara-vmac"), args);
}

std::string VirtualMac::ctlOrThrow(const std::vector<std::string>& words) const {
    const Result result = ctl(words);
    if (result.status != 0) {
        std::string line;
        for (const auto& word : words)
            line += " " + word;
        throw std::runtime_error("ctl" + line + " failed (" + std::to_string(result.status) +
                                 "): " + result.err);
    }
    return result.out;
}

bool runsAsRoot() {
    return geteuid() == 0;
}

// Does not descend into subfolders. A missing folder gives 0, and a last line without a line feed
// still counts.
size_t lineCount(const std::string& folder) {
    size_t lines = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            ++lines;
    }
    return lines;
}

// Unset, empty and "0" mean no; any other value means yes, even "no".
bool rootRequired() {
    const char* required = std::getenv("VENTARA_REQUIRE_ROOT");
    return required && *required && std::string_view(required) != "0";
}

} // namespace harness
