#include "FanCore/Platform/Linux/ProcEvents.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The subscription with an event filter (kernels from 6.6 on): the events to
// be told about, so that exits and changes of user do not fill the queue.
struct FilteredListen {
    uint32_t operation = PROC_CN_MCAST_LISTEN;
    uint32_t events =
        proc_event::PROC_EVENT_FORK | proc_event::PROC_EVENT_EXEC | proc_event::PROC_EVENT_COMM;
};

constexpr size_t messageSize = 256; // an event is under 100 bytes
constexpr unsigned batchSize = 32;  // messages taken per system call

// Room for a netlink header, a connector header and `size` bytes of data.
struct Outgoing {
    alignas(nlmsghdr) unsigned char bytes[NLMSG_SPACE(sizeof(cn_msg) + 16)] = {};
};

} // namespace

ProcEvents::ProcEvents() {
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (fd_ < 0) return;
    // Room for a second of a busy machine's process starts; root may exceed
    // the system's default.
    const int room = 1 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        off();
        return;
    }
    // The kernel acknowledges a subscription it takes at once. The filter
    // comes second: kernels before 6.6 ignore it, and later ones filter out
    // the acknowledgement too.
    sequence_ = static_cast<uint32_t>(getpid()) << 8;
    const uint32_t plain = PROC_CN_MCAST_LISTEN;
    if (!send(&plain, sizeof plain)) {
        off();
        return;
    }
    Batch ignored;
    drain(ignored);
    const FilteredListen filtered;
    if (live_) send(&filtered, sizeof filtered);
}

ProcEvents::~ProcEvents() {
    if (fd_ < 0) return;
    // Kernels before 6.6 count a listener until it says it stops.
    const uint32_t ignore = PROC_CN_MCAST_IGNORE;
    send(&ignore, sizeof ignore);
    close(fd_);
}

void ProcEvents::off() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    live_ = false;
}

bool ProcEvents::send(const void* operation, uint16_t size) {
    Outgoing out;
    auto* header = reinterpret_cast<nlmsghdr*>(out.bytes);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + size);
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->seq = ++sequence_;
    message->ack = sequence_;
    message->len = size;
    std::memcpy(message->data, operation, size);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd_, out.bytes, header->nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(header->nlmsg_len);
}

void ProcEvents::drain(Batch& batch) {
    batch.started.clear();
    batch.renamed.clear();
    batch.lost = !live_;
    if (fd_ < 0) return;
    alignas(nlmsghdr) unsigned char buffers[batchSize][messageSize];
    mmsghdr messages[batchSize];
    iovec parts[batchSize];
    sockaddr_nl senders[batchSize];
    const bool wasLive = live_;
    for (;;) {
        for (unsigned i = 0; i < batchSize; ++i) {
            parts[i] = {buffers[i], messageSize};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        const int got = recvmmsg(fd_, messages, batchSize, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) { // the queue ran full: some events are lost
                batch.lost = true;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                off();
                batch.lost = true;
            }
            break;
        }
        for (int i = 0; i < got; ++i) {
            // Only the kernel speaks for the process connector.
            if (senders[i].nl_pid != 0) continue;
            const size_t size = messages[i].msg_len;
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffers[i]);
            if (size < NLMSG_LENGTH(sizeof(cn_msg)) || header->nlmsg_len > size) continue;
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
            if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC ||
                NLMSG_LENGTH(sizeof(cn_msg) + message->len) > header->nlmsg_len ||
                message->len < offsetof(proc_event, event_data) + 4 * sizeof(int32_t))
                continue;
            proc_event event;
            std::memcpy(&event, message->data, std::min<size_t>(message->len, sizeof event));
            switch (event.what) {
            case proc_event::PROC_EVENT_NONE:
                if (message->ack == sequence_ + 1 && event.event_data.ack.err == 0) live_ = true;
                break;
            case proc_event::PROC_EVENT_FORK:
                if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid)
                    batch.started.push_back(event.event_data.fork.child_tgid);
                break;
            case proc_event::PROC_EVENT_EXEC:
                batch.renamed.push_back(event.event_data.exec.process_tgid);
                break;
            case proc_event::PROC_EVENT_COMM:
                if (event.event_data.comm.process_pid == event.event_data.comm.process_tgid)
                    batch.renamed.push_back(event.event_data.comm.process_tgid);
                break;
            default:
                break;
            }
        }
        if (got < static_cast<int>(batchSize)) break;
    }
    // Events from before the subscription was taken are not all there.
    if (live_ && !wasLive) batch.lost = true;
}

} // namespace platform
