#include "FanCore/Platform/Linux/VMacClient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vmac {

std::string socketPath() {
    const char* path = std::getenv("VENTARA_VMAC");
    return path && *path ? path : defaultSocket;
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A virtual Mac that stops answering must not hang the fan service.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int result;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

Client::Client(std::string path) : path_(std::move(path)) {}

Client::~Client() {
    closeChannel();
    if (fd_ >= 0) close(fd_);
}

Client& Client::shared() {
    // Never destroyed: a service thread may still use it while the process
    // exits.
    static Client* client = new Client(socketPath());
    return *client;
}

bool Client::exchangeOnce(const Request& request, Reply& reply) {
    if (fd_ < 0) fd_ = connectTo(path_);
    if (fd_ < 0) return false;
    if (sendAll(fd_, &request, sizeof request) && receiveAll(fd_, &reply, sizeof reply))
        return true;
    close(fd_);
    fd_ = -1;
    channelRefused_ = false; // the next virtual Mac may give one
    return false;
}

namespace {

// How long a call spins for an awake server's reply before it sleeps: long
// enough for the server to move to another processor, as sleeping would let
// the server's wake-up pull this thread onto the server's processor.
constexpr auto replySpin = std::chrono::microseconds(300);
// How long a call waits for its reply in all, as a socket call would.
constexpr auto replyWait = std::chrono::seconds(2);
// Sleeps are cut into slices so a server that died is noticed quickly.
constexpr auto replySlice = std::chrono::milliseconds(20);
// After a pause this long, whether the server is still there is checked
// before a call rather than after a slice of waiting.
constexpr auto quietSpell = std::chrono::milliseconds(100);

// Whether a request that failed may be sent again: a connection that broke
// since the last one (the virtual Mac restarted) fails at once and is made
// again, but a virtual Mac that let the request wait out its time is not
// asked twice, so no request waits much longer than one reply's time.
bool timeLeft(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start < replyWait;
}

} // namespace

bool Client::exchange(const Request& request, Reply& reply) {
    std::lock_guard guard(mutex_);
    const auto start = std::chrono::steady_clock::now();
    return exchangeOnce(request, reply) || (timeLeft(start) && exchangeOnce(request, reply));
}

bool Client::openChannel() {
    const int fd = connectTo(path_);
    if (fd < 0) return false;
    Request request{};
    request.op = Op::smcChannel;
    Reply reply{};
    int file = -1;
    const bool answered =
        sendAll(fd, &request, sizeof request) && receiveWithFile(fd, &reply, sizeof reply, file);
    SMCChannel* page = answered && reply.status == 0 && file >= 0 ? mapChannel(file) : nullptr;
    if (file >= 0) close(file);
    if (!page) {
        // An answer without a usable channel: the socket serves instead.
        if (answered) channelRefused_ = true;
        close(fd);
        return false;
    }
    channel_.fd = fd;
    channel_.page = page;
    channel_.number = 0;
    channel_.lastReply = std::chrono::steady_clock::now();
    return true;
}

void Client::closeChannel() {
    if (channel_.fd < 0) return;
    unmapChannel(channel_.page);
    close(channel_.fd);
    channel_ = Channel{};
}

bool Client::callOverChannel(const uint8_t* in, uint8_t* out, int32_t& status) {
    using clock = std::chrono::steady_clock;
    SMCChannel& page = *channel_.page;
    const auto start = clock::now();
    if (start - channel_.lastReply > quietSpell && hungUp(channel_.fd)) return false;
    const uint32_t number = ++channel_.number;
    // Tells the server which processor to keep off while it spins.
    const auto cpu = static_cast<uint32_t>(sched_getcpu());
    page.clientCpu.store(cpu, std::memory_order_relaxed);
    std::memcpy(page.in, in, payloadSize);
    page.request.store(number);
    // A sleeping server takes longer to wake than a spin should last.
    const bool serverAsleep = page.serverIdle.load();
    if (serverAsleep) futexWake(page.request);
    const auto answered = [&] { return page.reply.load(std::memory_order_acquire) == number; };
    // A server on this processor cannot answer while this spins.
    const auto besideServer = [&] { return page.serverCpu.load(std::memory_order_relaxed) == cpu; };
    if (serverAsleep || !(spinningPays() && spinUntil(answered, replySpin, besideServer))) {
        for (;;) {
            page.clientWaiting.store(1);
            const uint32_t seen = page.reply.load();
            if (seen == number) break;
            futexWait(page.reply, seen, replySlice);
            if (answered()) break;
            if (clock::now() - start > replyWait || hungUp(channel_.fd)) return false;
        }
        page.clientWaiting.store(0);
    }
    status = page.status;
    if (status == 0) std::memcpy(out, page.out, payloadSize);
    channel_.lastReply = start;
    return true;
}

bool Client::smcCall(uint32_t connection, const uint8_t* in, uint8_t* out, int32_t& status) {
    std::lock_guard guard(mutex_);
    // As in exchange: a channel or connection that broke since the last call
    // is made again once before giving up.
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 2 && (attempt == 0 || timeLeft(start)); ++attempt) {
        if (channel_.page || (!channelRefused_ && openChannel())) {
            if (callOverChannel(in, out, status)) return true;
            closeChannel();
            continue;
        }
        if (!timeLeft(start)) break;
        Request request{};
        request.op = Op::smcCall;
        request.arg = connection;
        request.length = payloadSize;
        std::memcpy(request.payload, in, payloadSize);
        Reply reply{};
        if (exchangeOnce(request, reply)) {
            status = reply.status;
            if (status == 0) std::memcpy(out, reply.payload, payloadSize);
            return true;
        }
    }
    return false;
}

int Client::subscribe() {
    const int fd = connectTo(path_);
    if (fd < 0) return -1;
    // Notices may be minutes apart: no receive timeout on this connection.
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    Request request{};
    request.op = Op::subscribePower;
    Reply reply{};
    if (!sendAll(fd, &request, sizeof request) || !receiveAll(fd, &reply, sizeof reply) ||
        reply.status != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Client::readNotice(int fd, PowerNotice& notice) {
    return receiveAll(fd, &notice, sizeof notice);
}

} // namespace vmac
