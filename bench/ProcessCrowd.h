#pragma once

// Sleeping processes that make this machine look like a used Mac to the
// process snapshot: `count` processes of `threads` threads each.
//
// They are started by a small holder process, so that starting them copies
// little of the benchmark, with small thread stacks. They are sure to end and
// be reaped: every thread waits on a pipe whose only writer is the benchmark,
// so they all leave when the benchmark releases them or ends, however it
// ends; the holder reaps them, and each dies with its parent besides.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

namespace bench {

class ProcessCrowd {
  public:
    /// Starts them and waits until every one runs all its threads.
    ProcessCrowd(int count, int threads) {
        int release[2], ready[2];
        if (!closeOnExecPipe(release)) return;
        if (!closeOnExecPipe(ready)) {
            close(release[0]);
            close(release[1]);
            return;
        }
        const pid_t benchmark = getpid();
        holder_ = fork();
        if (holder_ == 0) {
            close(release[1]);
            close(ready[0]);
            holder(benchmark, count, threads, release[0], ready[1]);
        }
        close(release[0]);
        close(ready[1]);
        release_ = release[1];
        if (holder_ < 0) return;
        char byte;
        ssize_t got;
        while ((got = read(ready[0], &byte, 1)) > 0 || (got < 0 && errno == EINTR))
            started_ += got > 0 ? 1 : 0;
        close(ready[0]);
    }

    /// Lets them go and waits until the holder has reaped them all.
    ~ProcessCrowd() {
        if (release_ >= 0) close(release_);
        if (holder_ > 0) waitpid(holder_, nullptr, 0);
    }

    ProcessCrowd(const ProcessCrowd&) = delete;
    ProcessCrowd& operator=(const ProcessCrowd&) = delete;

    /// How many processes came up with all their threads.
    int started() const { return started_; }

  private:
    static inline int releaseFd = -1;

    // Until the release pipe ends: it is never written to.
    static void awaitRelease(int fd) {
        char byte;
        for (;;) {
            const ssize_t got = read(fd, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR)) return;
        }
    }

    // Any thread of a crowd process: ends the whole process at the release.
    static void* member(void*) {
        awaitRelease(releaseFd);
        _exit(0);
    }

    static bool closeOnExecPipe(int ends[2]) {
        if (pipe(ends) != 0) return false;
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        return true;
    }

    // Dies with `parent` where the system offers it (the release pipe ends
    // them anyway); false when `parent` is already gone.
    static bool tiedTo(pid_t parent) {
#if defined(__linux__)
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
#endif
        return getppid() == parent;
    }

    [[noreturn]] static void holder(pid_t benchmark, int count, int threads, int release,
                                    int ready) {
        if (!tiedTo(benchmark)) _exit(1);
        releaseFd = release;
        const pid_t self = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child < 0) break;
            if (child > 0) continue;
            if (!tiedTo(self)) _exit(1);
            pthread_attr_t small;
            pthread_attr_init(&small);
            pthread_attr_setstacksize(&small, 64 * 1024);
            for (int t = 1; t < threads; ++t) {
                pthread_t thread;
                if (pthread_create(&thread, &small, member, nullptr) != 0) _exit(1);
            }
            const char byte = 1;
            if (write(ready, &byte, 1) != 1) _exit(1);
            close(ready);
            member(nullptr);
        }
        close(ready);
        awaitRelease(release);
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        _exit(0);
    }

    pid_t holder_ = -1;
    int release_ = -1;
    int started_ = 0;
};

} // namespace bench
