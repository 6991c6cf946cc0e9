#include "FanCore/Platform/Linux/VMacClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    if (sendAll(fd_, &request, sizeof request) && receiveAll(fd_, &reply, sizeof reply)) return true;
    close(fd_);
    fd_ = -1;
    return false;
}

bool Client::exchange(const Request& request, Reply& reply) {
    std::lock_guard guard(mutex_);
    // A connection that broke since the last call (the virtual Mac restarted)
    // is made again once before giving up.
    return exchangeOnce(request, reply) || exchangeOnce(request, reply);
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

bool Client::readNotice(int fd, PowerNotice& notice) { return receiveAll(fd, &notice, sizeof notice); }

} // namespace vmac
