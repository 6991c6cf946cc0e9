#pragma once

#include "FanCore/Platform/VMacProtocol.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sched.h>

// The fast lane for SMC calls to the virtual Mac. A round trip over the socket
// costs two system calls and two wake-ups, some 20 µs of the caller's CPU on a
// virtual machine, and the fan service makes about two hundred a second. Over
// a page shared with the server, a call is a store and a short spin while the
// server answers on another processor; both sides sleep on futexes when the
// other one is idle.
namespace vmac {

/// The shared page, zeroed when made. The client writes `in` and then the
/// request's number, counting from 1; the server answers in `status` and `out`
/// and then publishes the number in `reply`. Each side announces its sleep in
/// its flag before sleeping on the other side's word, so a wake-up is only
/// sent to a sleeper.
struct SMCChannel {
    std::atomic<uint32_t> request;       // the newest request's number
    std::atomic<uint32_t> reply;         // the newest answered number
    std::atomic<uint32_t> serverIdle;    // the server sleeps on `request`
    std::atomic<uint32_t> clientWaiting; // the client sleeps on `reply`
    std::atomic<uint32_t> clientCpu;     // where the client last ran
    std::atomic<uint32_t> serverCpu;     // where the server last ran
    int32_t status;
    uint8_t in[payloadSize];
    uint8_t out[payloadSize];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "futex words must be plain 32-bit words");

/// The size of the memory file that holds a channel.
inline constexpr long channelFileSize = 4096;
static_assert(sizeof(SMCChannel) <= channelFileSize);

/// Sleeps while `word` holds `expected`, at most `timeout`; a signal or a
/// wake-up ends it early. The word may live in memory shared between processes.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::microseconds timeout);
void futexWake(std::atomic<uint32_t>& word);

/// Whether spinning for the other side can pay: not on a machine with one
/// processor, where the other side cannot run while this one spins.
bool spinningPays();

/// Spins until `done()` answers true or `limit` has passed; answers `done()`.
/// Now and then it yields the processor instead, while `yieldNow()` says the
/// other side waits for this very processor.
template <typename Done, typename YieldNow>
bool spinUntil(Done done, std::chrono::nanoseconds limit, YieldNow yieldNow) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned round = 1;; ++round) {
        if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        if (round % 64 == 0) {
            if (std::chrono::steady_clock::now() - start >= limit) return done();
            if (yieldNow()) sched_yield();
        }
    }
}

/// Makes the memory file of a new channel, zeroed, sized and sealed against
/// resizing, so neither side can pull the page from under the other; -1 on
/// failure.
int makeChannelFile();

/// Maps a channel's memory file after checking that it is one: a sealed file
/// of the channel's size. nullptr when it is not or cannot be mapped.
SMCChannel* mapChannel(int fd);
void unmapChannel(SMCChannel* channel);

/// Whether the peer of a connected socket has closed or shut it down, or sent
/// something where nothing is expected.
bool hungUp(int fd);

/// Sends `size` bytes over a connected socket with the descriptor `file`
/// attached (SCM_RIGHTS).
bool sendWithFile(int fd, const void* data, size_t size, int file);

/// Receives `size` bytes and the first descriptor sent with them, close-on-exec,
/// into `file` (-1 when none came); any further descriptors are closed. False
/// when the bytes did not all come, and `file` is then -1.
bool receiveWithFile(int fd, void* data, size_t size, int& file);

} // namespace vmac
