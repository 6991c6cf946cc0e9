/*
 * Tests which descriptors mapChannel takes, and what a Client does when the server hands it one
 * that must be refused. The first test tries a proper channel file and then flawed ones. The
 * second runs a small server on a thread, which offers an unsealed file and answers calls with
 * altered bytes, so a right answer shows that the call went over the socket. The thread and the
 * test share channelsAsked, which the test reads only after the join.
 */
#include "FanCore/Platform/Linux/SMCChannel.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A memory file like the virtual Mac's, with the seals given.
int memoryFile(long size, int seals) {
    const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The size is set before the seals, since F_SEAL_GROW would make the kernel refuse to enlarge
    // the empty file. A failure marks the test failed but does not stop it, and fd is returned
    // even when it is -1.
    if (fd < 0 || ftruncate(fd, size) != 0 || (seals && fcntl(fd, F_ADD_SEALS, seals) != 0)) {
        ADD_FAILURE() << "cannot make a memory file";
    }
    return fd;
}

} // namespace

TEST(SMCChannel, OnlyASealedFileOfTheChannelSizeIsMapped) {
    const int channel = vmac::makeChannelFile();
    ASSERT_GE(channel, 0);
    vmac::SMCChannel* mapped = vmac::mapChannel(channel);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->request.load(), 0u);
    // Touching a mapped page that lies past the end of a shrunken file raises SIGBUS, so the seal
    // must hold while the mapping is in use.
    EXPECT_NE(ftruncate(channel, 0), 0) << "a channel's file can still shrink";
    vmac::unmapChannel(mapped);
    close(channel);

    struct Case {
        const char* what;
        long size;
        int seals;
    };
    // The first three have the right size but lack one seal or both; the last has both seals and
    // only 64 bytes.
    for (const Case& c : {Case{"unsealed", vmac::channelFileSize, 0},
                          Case{"may shrink", vmac::channelFileSize, F_SEAL_GROW},
                          Case{"may grow", vmac::channelFileSize, F_SEAL_SHRINK},
                          Case{"too small", 64, F_SEAL_SHRINK | F_SEAL_GROW}}) {
        const int fd = memoryFile(c.size, c.seals);
        EXPECT_EQ(vmac::mapChannel(fd), nullptr) << c.what;
        close(fd);
    }
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(vmac::mapChannel(pipeEnds[0]), nullptr) << "a pipe";
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A server that offers a channel the client must not map (one it could
// shrink under the client's feet) and answers SMC calls on the socket.
TEST(SMCChannel, ClientRefusesAnUnsealedPageAndUsesTheSocket) {
    char folder[] = "/tmp/ventara-channel-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/vmac.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has 37 characters, which fit in the 108 bytes of sun_path with the closing zero.
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    int channelsAsked = 0;
    std::thread server([&] {
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            vmac::Request request{};
            while (vmac::receiveAll(fd, &request, sizeof request)) {
                vmac::Reply reply{};
                if (request.op == vmac::Op::smcChannel) {
                    ++channelsAsked;
                    const int file = memoryFile(vmac::channelFileSize, 0);
                    vmac::sendWithFile(fd, &reply, sizeof reply, file);
                    close(file);
                    continue;
                }
                // Echoes the request with its first byte turned over.
                reply.length = vmac::payloadSize;
                std::memcpy(reply.payload, request.payload, vmac::payloadSize);
                reply.payload[0] = static_cast<uint8_t>(~reply.payload[0]);
                vmac::sendAll(fd, &reply, sizeof reply);
            }
            close(fd);
        }
    });

    {
        // The block ends the client's life before the join: a server still waiting in receiveAll
        // on an open connection would not get back to accept.
        vmac::Client client(path);
        uint8_t in[vmac::payloadSize] = {0x0F}, out[vmac::payloadSize] = {};
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int32_t status = -1;
        EXPECT_TRUE(client.smcCall(0, in, out, status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out[0], 0xF0);
        EXPECT_FALSE(client.channelOpen());
        // The second call checks that the refusal is remembered: 0x01 comes back as 0xFE, and
        // channelsAsked must still be 1.
        in[0] = 0x01;
        EXPECT_TRUE(client.smcCall(0, in, out, status));
        EXPECT_EQ(out[0], 0xFE);
    }
    shutdown(listener, SHUT_RDWR); // ends the server's accept
    server.join();
    // Closed after the join, so that the server cannot call accept on a number already given up.
    close(listener);
    EXPECT_EQ(channelsAsked, 1) << "a refused channel is asked for again";
    unlink(path.c_str());
    rmdir(folder);
}
