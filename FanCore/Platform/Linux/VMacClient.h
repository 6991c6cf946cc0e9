#pragma once

#include "FanCore/Platform/Linux/SMCChannel.h"
#include "FanCore/Platform/VMacProtocol.h"

#include <chrono>
#include <mutex>
#include <string>

namespace vmac {

/// A connection to a virtual Mac, made on first use and made again after the
/// virtual Mac went away, so a program outlives a restart of it. Safe to use
/// from several threads: one exchange at a time.
class Client {
  public:
    explicit Client(std::string path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// The process's client of the virtual Mac at socketPath().
    static Client& shared();

    /// Sends one request and waits for its reply; false when no virtual Mac
    /// answers (none listening, or it went away and did not come back).
    bool exchange(const Request& request, Reply& reply);

    /// One call of the SMC user client: the 80-byte request `in`, the reply
    /// into `out` when `status` is 0. Goes over a shared-page channel, or
    /// over the socket where the virtual Mac gives none; false when no
    /// virtual Mac answers.
    bool smcCall(uint32_t connection, const uint8_t* in, uint8_t* out, int32_t& status);

    /// A new connection subscribed to power notices, for the caller to read
    /// with readNotice and close; -1 when no virtual Mac answers.
    int subscribe();

    /// Reads the next notice from a subscribed connection; false when the
    /// connection ended.
    static bool readNotice(int fd, PowerNotice& notice);

    const std::string& path() const { return path_; }

    /// Whether SMC calls go over a shared-page channel just now.
    bool channelOpen() {
        std::lock_guard guard(mutex_);
        return channel_.page != nullptr;
    }

  private:
    struct Channel {
        int fd = -1; // the connection that serves it, and tells when it ends
        SMCChannel* page = nullptr;
        uint32_t number = 0; // the last request's number
        std::chrono::steady_clock::time_point lastReply;
    };

    bool exchangeOnce(const Request& request, Reply& reply);
    bool openChannel();
    void closeChannel();
    bool callOverChannel(const uint8_t* in, uint8_t* out, int32_t& status);

    std::string path_;
    std::mutex mutex_;
    int fd_ = -1;
    Channel channel_;
    // The virtual Mac answered without a usable channel: the socket serves
    // until its connection is made again.
    bool channelRefused_ = false;
};

/// Connects to the socket at `path` with send and receive timeouts; -1 when
/// nothing listens there.
int connectTo(const std::string& path);

/// Whole-record I/O that retries after signals and never raises SIGPIPE.
bool sendAll(int fd, const void* data, size_t size);
bool receiveAll(int fd, void* data, size_t size);

} // namespace vmac
