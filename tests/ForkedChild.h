#pragma once

#include <functional>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A forked child for unit tests that need a second process (one that holds
// a lock, say): it runs a step, sends its answer, then waits until the
// parent lets it go. Header-only, so any test target can use it.
namespace testing_support {

class ForkedChild {
  public:
    /// Forks; the child runs `step` and sends its answer, which the
    /// constructor waits for.
    explicit ForkedChild(const std::function<long()>& step) {
        int answer[2], release[2];
        if (::pipe(answer) != 0) throw std::runtime_error("pipe failed");
        if (::pipe(release) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(release[1]);
            const long value = step();
            if (::write(answer[1], &value, sizeof value) != sizeof value) ::_exit(2);
            char byte;
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(release[0]);
        release_ = release[1];
        if (::read(answer[0], &answer_, sizeof answer_) != sizeof answer_) answer_ = -1;
        ::close(answer[0]);
    }
    ~ForkedChild() { end(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }
    /// What the step answered; -1 when the child sent nothing.
    long answer() const { return answer_; }

    /// Lets the child go and waits for its end.
    void end() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    long answer_ = -1;
};

} // namespace testing_support
