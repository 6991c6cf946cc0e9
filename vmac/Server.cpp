#include "vmac/Server.h"

#include "FanCore/Platform/Linux/SMCChannel.h"
#include "FanCore/Platform/Linux/VMacClient.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "FanCore/Text/Time.h"
#include "vmac/HostLoad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace vmac {

namespace {

// IOKit statuses the server answers with.
constexpr int32_t badArgument = int32_t(0xE00002C2); // kIOReturnBadArgument
constexpr int32_t unsupported = int32_t(0xE00002C7); // kIOReturnUnsupported

constexpr auto ackWait = std::chrono::seconds(5);

void log(const std::string& line) {
    // A client's bytes must not break the log into made-up lines.
    std::printf("%s  %s\n", text::localTime(text::now()).c_str(),
                text::printable(line, 200).c_str());
}

// Answers a connection that will not be served, without waiting for it.
void refuse(int fd) {
    Reply reply{};
    reply.status = overConnectionLimit;
    send(fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

void setText(Reply& reply, std::string_view text) {
    // Cut at a character boundary so the reply stays valid UTF-8.
    size_t length = std::min<size_t>(text.size(), payloadSize);
    while (length < text.size() && length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(reply.payload, text.data(), length);
    reply.length = uint32_t(length);
}

} // namespace

Server::Server(VirtualMac& mac, std::string path) : mac_(mac), path_(std::move(path)) {}

Server::~Server() {
    shutdown();
}

bool Server::bind(std::string& error) {
    sockaddr_un address{};
    if (path_.empty() || path_.size() >= sizeof address.sun_path) {
        error = "socket path too long or empty: " + path_;
        return false;
    }
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        const int other = connectTo(path_);
        if (other >= 0) {
            close(other);
            error = "a virtual Mac already answers at " + path_;
            return false;
        }
        unlink(path_.c_str()); // left behind by one that did not stop cleanly
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 64) != 0) {
        error = "cannot listen at " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // Every user may read the SMC of a Mac; writes are checked per call.
    chmod(path_.c_str(), 0666);
    if (lstat(path_.c_str(), &info) == 0) socketInode_ = info.st_ino;
    return true;
}

void Server::run(int signalFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        reap(false);
        // Any user may connect: a thread per connection, but only so many.
        size_t served;
        {
            std::lock_guard guard(connectionsMutex_);
            served = connections_.size();
        }
        if (served >= maxConnections) {
            if (!refusing_) log(text::format("%zu connections open; refusing more", served));
            refusing_ = true;
            refuse(fd);
            continue;
        }
        refusing_ = false;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        ucred peer{};
        socklen_t size = sizeof peer;
        connection->privileged =
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
        Connection& added = *connection;
        {
            std::lock_guard guard(connectionsMutex_);
            connections_.push_back(std::move(connection));
        }
        try {
            added.thread = std::thread([this, &added] { serve(added); });
        } catch (const std::system_error&) {
            // The system has no thread to spare: this client is refused, the
            // others are served on.
            std::lock_guard guard(connectionsMutex_);
            connections_.pop_back();
            refuse(fd);
        }
    }
    shutdown();
}

void Server::reap(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard guard(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : ended) {
        if (connection->thread.joinable()) connection->thread.join();
        close(connection->fd);
    }
}

void Server::shutdown() {
    closing_ = true;
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        // Only our own socket: a successor may already have taken the path.
        struct stat info {};
        if (socketInode_ && lstat(path_.c_str(), &info) == 0 && info.st_ino == *socketInode_) {
            unlink(path_.c_str());
        }
    }
    {
        std::lock_guard guard(acksMutex_);
        stopping_ = true;
    }
    acksChanged_.notify_all();
    {
        // Wakes every connection thread out of its read.
        std::lock_guard guard(connectionsMutex_);
        for (auto& connection : connections_)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    reap(true);
}

void Server::serve(Connection& connection) {
    Request request{};
    while (receiveAll(connection.fd, &request, sizeof request)) {
        Reply reply{};
        if (request.op == Op::subscribePower) {
            // From here on the connection carries notices only; it ends when
            // the client closes it.
            {
                std::lock_guard guard(subscribersMutex_);
                if (sendAll(connection.fd, &reply, sizeof reply))
                    subscribers_.push_back(connection.fd);
            }
            for (char byte;;) {
                const ssize_t got = recv(connection.fd, &byte, 1, 0);
                if (got == 0 || (got < 0 && errno != EINTR)) break;
            }
            std::lock_guard guard(subscribersMutex_);
            std::erase(subscribers_, connection.fd);
            break;
        }
        if (request.op == Op::smcChannel) {
            serveChannel(connection);
            break;
        }
        answer(connection, request, reply);
        if (!sendAll(connection.fd, &reply, sizeof reply)) break;
    }
    connection.done = true;
}

namespace {

// How long a channel's thread spins for the next request after answering
// one: the fan service's calls come in bursts, each call a few microseconds
// after the last, and a wake-up costs far more than that.
constexpr auto requestSpin = std::chrono::milliseconds(2);
// How often an idle channel's thread looks whether its client is gone.
constexpr auto idleSlice = std::chrono::milliseconds(100);

// Moves the calling thread off the client's processor when it runs there: a
// wake-up tends to put the woken thread beside its waker, where each side's
// spin would only keep the other from running. `allowed` is where the thread
// may run at all.
void keepOffProcessor(const cpu_set_t& allowed, uint32_t client) {
    if (client >= CPU_SETSIZE || static_cast<uint32_t>(sched_getcpu()) != client) return;
    cpu_set_t others = allowed;
    CPU_CLR(client, &others);
    if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
}

} // namespace

void Server::serveChannel(Connection& connection) {
    Reply reply{};
    const int file = makeChannelFile();
    SMCChannel* page = file >= 0 ? mapChannel(file) : nullptr;
    if (!page) {
        reply.status = unsupported;
        if (file >= 0) close(file);
        sendAll(connection.fd, &reply, sizeof reply);
        return;
    }
    // The page is new and zeroed: its client numbers requests from 1, and may
    // send the first as soon as it holds the page.
    uint32_t answered = 0;
    page->serverCpu.store(static_cast<uint32_t>(sched_getcpu()));
    const bool sent = sendWithFile(connection.fd, &reply, sizeof reply, file);
    close(file);
    cpu_set_t allowed;
    const bool spin = spinningPays() && sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
                      CPU_COUNT(&allowed) > 1;
    using clock = std::chrono::steady_clock;
    auto lastRequest = clock::now();
    while (sent && !closing_.load(std::memory_order_relaxed)) {
        const uint32_t number = page->request.load(std::memory_order_acquire);
        if (number != answered) {
            if (spin) {
                keepOffProcessor(allowed, page->clientCpu.load(std::memory_order_relaxed));
                page->serverCpu.store(static_cast<uint32_t>(sched_getcpu()),
                                      std::memory_order_relaxed);
            }
            // The page is the client's to write at any time: work on a copy.
            uint8_t in[payloadSize], out[payloadSize] = {};
            std::memcpy(in, page->in, payloadSize);
            page->status = mac_.smcCall(in, out, connection.privileged);
            std::memcpy(page->out, out, payloadSize);
            answered = number;
            page->reply.store(number);
            if (page->clientWaiting.exchange(0)) futexWake(page->reply);
            lastRequest = clock::now();
            continue;
        }
        const auto requested = [&] {
            return page->request.load(std::memory_order_relaxed) != answered;
        };
        if (spin && clock::now() - lastRequest < requestSpin) {
            spinUntil(requested, std::chrono::microseconds(20), [] { return false; });
            continue;
        }
        page->serverIdle.store(1);
        if (page->request.load() == answered) futexWait(page->request, answered, idleSlice);
        page->serverIdle.store(0);
        if (hungUp(connection.fd)) break;
    }
    unmapChannel(page);
}

void Server::answer(Connection& connection, const Request& request, Reply& reply) {
    switch (request.op) {
    case Op::smcOpen: {
        uint32_t handle = 0;
        reply.status = mac_.smcOpen(&handle);
        reply.arg = handle;
        return;
    }
    case Op::smcCall:
        // Any handle is taken, so a client keeps working across a restart of
        // the virtual Mac without opening again.
        if (request.length != payloadSize) {
            reply.status = badArgument;
            return;
        }
        reply.status = mac_.smcCall(request.payload, reply.payload, connection.privileged);
        reply.length = payloadSize;
        return;
    case Op::smcClose:
        reply.status = mac_.smcClose(request.arg);
        return;
    case Op::model:
        setText(reply, mac_.model().id);
        return;
    case Op::thermalRegister:
        reply.arg = ++tokens_;
        return;
    case Op::thermalState:
        // Every token reads the one level, also one from before a restart.
        reply.value = uint64_t(mac_.pressure());
        return;
    case Op::gpu: {
        const double busy = mac_.gpuBusy();
        std::memcpy(reply.payload, &busy, sizeof busy);
        reply.length = sizeof busy;
        return;
    }
    case Op::powerSource:
        if (const auto source = mac_.powerSource()) setText(reply, *source);
        return;
    case Op::cpuTicks:
        if (const auto ticks = mac_.cpuTicks()) {
            std::memcpy(reply.payload, ticks->data(), sizeof *ticks);
            reply.length = sizeof *ticks;
        } else {
            reply.status = 1;
        }
        return;
    case Op::allowPowerChange:
        acknowledge(request.value);
        return;
    case Op::control: {
        const std::string line(reinterpret_cast<const char*>(request.payload),
                               std::min<size_t>(request.length, payloadSize));
        const auto [ok, message] = control(line);
        reply.status = ok ? 0 : 2;
        setText(reply, message);
        log("ctl " + line + ": " + message);
        return;
    }
    case Op::subscribePower:
    case Op::smcChannel:
        break; // served by their connection's loop
    }
    reply.status = unsupported;
}

std::pair<bool, std::string> Server::control(const std::string& line) {
    auto parsed = parseCommand(line);
    if (auto* error = std::get_if<std::string>(&parsed)) return {false, *error};
    const Command& command = std::get<Command>(parsed);
    if (command.kind == Command::Kind::sleep) return {true, sleep()};
    if (command.kind == Command::Kind::wake) return {true, wake()};
    return mac_.apply(command);
}

std::string Server::sleep() {
    std::lock_guard guard(powerMutex_);
    // As the system does: first ask whether it may sleep, then announce it;
    // each round waits for the subscribers' acknowledgements, but not for ever.
    uint64_t argument = ++noticeCount_;
    const size_t asked = push(canSystemSleep, argument);
    const size_t allowed = awaitAcks(argument, asked);
    argument = ++noticeCount_;
    const size_t told = push(systemWillSleep, argument);
    const size_t ready = awaitAcks(argument, told);
    return text::format("asleep; may-sleep acknowledged by %zu of %zu, will-sleep by %zu of %zu",
                        allowed, asked, ready, told);
}

std::string Server::wake() {
    std::lock_guard guard(powerMutex_);
    const size_t told = push(systemHasPoweredOn, ++noticeCount_);
    return text::format("awake; powered-on sent to %zu subscriber%s", told, told == 1 ? "" : "s");
}

size_t Server::push(uint32_t messageType, uint64_t argument) {
    {
        std::lock_guard guard(acksMutex_);
        awaited_ = argument;
        acks_ = 0;
    }
    PowerNotice notice{};
    notice.messageType = messageType;
    notice.argument = argument;
    size_t sent = 0;
    std::lock_guard guard(subscribersMutex_);
    for (int fd : subscribers_) {
        // A subscriber that does not take a 16-byte notice is stuck; cut it
        // off rather than hold up the sleep, and never leave half a record.
        const ssize_t wrote = send(fd, &notice, sizeof notice, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote == ssize_t(sizeof notice)) {
            ++sent;
        } else {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    return sent;
}

size_t Server::awaitAcks(uint64_t argument, size_t wanted) {
    std::unique_lock lock(acksMutex_);
    acksChanged_.wait_for(lock, ackWait, [&] { return stopping_ || acks_ >= wanted; });
    awaited_.reset();
    (void)argument;
    return acks_;
}

void Server::acknowledge(uint64_t argument) {
    {
        std::lock_guard guard(acksMutex_);
        if (awaited_ != argument) return;
        ++acks_;
    }
    acksChanged_.notify_all();
}

int serve(const Model& model, const std::string& socket, Realism realism) {
    // Stop signals wait in a descriptor for the accept loop; the threads
    // started below inherit the blocked mask, so no handler runs anywhere.
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, stop);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    if (signalFd < 0) {
        std::fprintf(stderr, "ventara-vmac: cannot wait for signals: %s\n", std::strerror(errno));
        return 1;
    }

    VirtualMac mac(model, 1, realism);
    Server server(mac, socket);
    std::string error;
    if (!server.bind(error)) {
        std::fprintf(stderr, "ventara-vmac: %s\n", error.c_str());
        close(signalFd);
        return 1;
    }
    log(text::format("%s on %s: %zu fan%s, %zu chip sensors, %.1f °C", model.id.c_str(),
                     socket.c_str(), model.fans.size(), model.fans.size() == 1 ? "" : "s",
                     model.chipSensors.size(), mac.hottest()));
    {
        HostLoad load;
        Ticker ticker(mac, load);
        server.run(signalFd);
    }
    close(signalFd);
    log("stopped");
    return 0;
}

} // namespace vmac
