/*
 * Makes, passes and maps the shared page, and puts threads to sleep on its words. One side creates
 * a sealed memory file and sends its descriptor along with ordinary bytes over a socket; the
 * receiver checks the file before mapping it, so both see the same memory. After that the socket
 * serves to notice that the peer has gone, while futex calls on the page's words do the sleeping
 * and waking.
 */
#include "FanCore/Platform/Linux/SMCChannel.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vmac {

namespace {

// Seals a channel's file must carry: its size can no longer change.
constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: the word is shared with another process.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

} // namespace

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::microseconds timeout) {
    // Whole seconds and the remainder in nanoseconds: 1500000 µs becomes 1 s and 500000000 ns.
    const timespec wait{static_cast<time_t>(timeout.count() / 1000000),
                        static_cast<long>(timeout.count() % 1000000 * 1000)};
    // The kernel compares the word with `expected` as it goes to sleep, so a change made just
    // before returns at once instead of being missed. The result is dropped: callers must look at
    // the word again.
    futex(word, FUTEX_WAIT, expected, &wait);
}

void futexWake(std::atomic<uint32_t>& word) {
    futex(word, FUTEX_WAKE, INT_MAX, nullptr);
}

bool spinningPays() {
    static const bool pays = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return pays;
}

int makeChannelFile() {
    const int fd = memfd_create("ventara-vmac-smc", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // The size comes first, since F_SEAL_GROW would refuse it afterwards. F_SEAL_SEAL then fixes
    // the set of seals.
    if (ftruncate(fd, channelFileSize) != 0 ||
        fcntl(fd, F_ADD_SEALS, requiredSeals | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

SMCChannel* mapChannel(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != channelFileSize)
        return nullptr;
    const int seals = fcntl(fd, F_GET_SEALS);
    // Further seals are accepted; a file that does not support sealing fails the call itself.
    if (seals < 0 || (seals & requiredSeals) != requiredSeals) return nullptr;
    void* page = mmap(nullptr, channelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return page == MAP_FAILED ? nullptr : static_cast<SMCChannel*>(page);
}

void unmapChannel(SMCChannel* channel) {
    if (channel) munmap(channel, channelFileSize);
}

bool hungUp(int fd) {
    pollfd check{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&check, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Hang-ups and errors are reported without being asked for, and a failed poll counts as hung
    // up too.
    return ready != 0;
}

bool sendWithFile(int fd, const void* data, size_t size, int file) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    // The descriptor travels with the first bytes, so a remainder goes out plain: 60 of 100 sent
    // leaves 40 without it.
    const size_t rest = size - static_cast<size_t>(sent);
    return rest == 0 || sendAll(fd, static_cast<const uint8_t*>(data) + sent, rest);
}

bool receiveWithFile(int fd, void* data, size_t size, int& file) {
    // Room for four descriptors, so that surplus ones arrive where they can be closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    file = -1;
    for (cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            if (file < 0) {
                file = received;
            } else {
                close(received);
            }
        }
    }
    const size_t rest = got > 0 ? size - static_cast<size_t>(got) : 0;
    if (got > 0 && (rest == 0 || receiveAll(fd, static_cast<uint8_t*>(data) + got, rest))) {
        return true;
    }
    // A descriptor may have come before the bytes broke off; the caller gets none on failure, so
    // it is closed here.
    if (file >= 0) close(file);
    file = -1;
    return false;
}

} // namespace vmac
