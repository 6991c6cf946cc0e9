#pragma once

#include "FanCore/Platform/VMacProtocol.h"
#include "vmac/VirtualMac.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vmac {

/// Serves one virtual Mac on a Unix socket: a thread per client connection,
/// at most maxConnections of them (VMacProtocol.h), request and reply
/// records, power notices pushed to the connections that subscribed.
class Server {
  public:
    Server(VirtualMac& mac, std::string path);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Takes the socket path: a stale socket file is removed first; another
    /// virtual Mac answering there, or a file that is not a socket, is left
    /// alone. False with `error` set when the socket cannot be made.
    bool bind(std::string& error);

    /// Accepts clients until `signalFd` (a signalfd) becomes readable; then
    /// ends every connection and removes the socket file.
    void run(int signalFd);

  private:
    struct Connection {
        int fd = -1;
        bool privileged = false; // the peer runs as root
        std::atomic<bool> done{false};
        std::thread thread;
    };

    void serve(Connection& connection);
    /// Answers SMC calls over a shared page until the client goes away.
    void serveChannel(Connection& connection);
    void answer(Connection& connection, const Request& request, Reply& reply);
    std::pair<bool, std::string> control(const std::string& line);
    std::string sleep();
    std::string wake();
    /// Sends a notice to every subscriber; answers how many got it.
    size_t push(uint32_t messageType, uint64_t argument);
    /// Waits up to 5 s until `wanted` acknowledgements of `argument` came.
    size_t awaitAcks(uint64_t argument, size_t wanted);
    void acknowledge(uint64_t argument);
    void reap(bool all);
    void shutdown();

    VirtualMac& mac_;
    std::string path_;
    int listenFd_ = -1;
    std::optional<ino_t> socketInode_;

    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;

    std::mutex subscribersMutex_;
    std::vector<int> subscribers_;

    std::mutex powerMutex_; // one sleep or wake at a time
    std::mutex acksMutex_;
    std::condition_variable acksChanged_;
    uint64_t noticeCount_ = 0;
    std::optional<uint64_t> awaited_;
    size_t acks_ = 0;
    bool stopping_ = false;

    bool refusing_ = false; // the last connection was refused (for the log)
    std::atomic<uint32_t> tokens_{0};
    std::atomic<bool> closing_{false};
};

/// `ventara-vmac serve`: runs a virtual Mac of `model` on `socket` until
/// SIGINT, SIGTERM or SIGHUP; answers the exit status.
int serve(const Model& model, const std::string& socket, Realism realism = {});

} // namespace vmac
