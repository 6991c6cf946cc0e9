/*
 * Tests the transport's free functions at the level of raw records. A scripted service keeps each
 * 80-byte request and supplies the reply, so tests can compare what was sent byte for byte; tests
 * about status codes and the key count use a key table instead. The transport's connection is
 * process-wide and outlives a test, so the fixture closes it after each one. Offsets and commands
 * are mostly written as plain numbers, which makes a changed layout show up as a mismatch.
 */
#include "FanCore/SMC/SMCTransport.h"

#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/SMC/SMCRecord.h"

#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Record = std::array<uint8_t, 80>;

// Keeps every raw request and answers from a script, so the records the
// transport builds can be checked byte for byte.
class CapturingService final : public platform::SMCService {
  public:
    // Until a test replaces it, the script reports success and leaves the reply all zero, which
    // reads as a key of size 0.
    std::function<int32_t(const Record& request, Record& reply)> answer = [](const Record&,
                                                                             Record&) { return 0; };
    std::vector<Record> requests;
    int32_t openStatus = 0;
    int32_t closeStatus = 0;
    int opens = 0;
    int closes = 0;

    int32_t open(uint32_t* connection) override {
        ++opens;
        // The handle must not be 0, because the transport takes 0 to mean closed.
        if (openStatus == 0) *connection = 7;
        return openStatus;
    }
    int32_t call(uint32_t, const uint8_t* request, uint8_t* reply) override {
        Record in;
        std::memcpy(in.data(), request, 80);
        requests.push_back(in);
        // Starts from zeros on each call, so a script sets just the bytes it cares about and
        // nothing carries over from an earlier reply.
        Record out{};
        const int32_t status = answer(in, out);
        std::memcpy(reply, out.data(), 80);
        return status;
    }
    int32_t close(uint32_t) override {
        ++closes;
        return closeStatus;
    }
};

class Transport : public ::testing::Test {
  protected:
    void SetUp() override { platform::useSMCService(&service); }
    void TearDown() override {
        // Must come before the service is removed, and resets the connection so that the next test
        // starts closed.
        smc_close();
        platform::useSMCService(nullptr);
    }
    CapturingService service;
};

// Builds an expected record that is zero except at the listed offsets. Comparing whole records
// therefore also catches stray bytes that the transport should have left at zero.
Record request(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    Record record{};
    for (auto [offset, value] : bytes)
        record[offset] = value;
    return record;
}

// A key-information reply: size 2, type "fpe2", attribute byte 0xD4.
int32_t infoThenValue(const Record& in, Record& out) {
    // Byte 42 holds the command, and 9 asks for key information. Any other command gets the 32
    // value bytes 0xA0 to 0xBF from offset 48.
    if (in[42] == 9) {
        smcrecord::store32(out.data(), 28, 2);
        smcrecord::store32(out.data(), 32, smcrecord::fourCC("fpe2"));
        out[36] = 0xD4;
    } else {
        for (size_t i = 0; i < 32; ++i)
            out[48 + i] = uint8_t(0xA0 + i);
    }
    return 0;
}

TEST_F(Transport, ReadBuildsInfoThenReadRecords) {
    service.answer = infoThenValue;
    char type[5];
    uint32_t size = 0;
    uint8_t bytes[32];
    ASSERT_EQ(smc_read("F0Ac", type, &size, bytes), 0);

    // "F0Ac" is 0x46304163, stored little-endian at offset 0.
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.requests[0], request({{0, 0x63}, {1, 0x41}, {2, 0x30}, {3, 0x46}, {42, 9}}));
    EXPECT_EQ(service.requests[1],
              request({{0, 0x63}, {1, 0x41}, {2, 0x30}, {3, 0x46}, {28, 2}, {42, 5}}));
    // Five bytes are compared so that the closing NUL is checked too.
    EXPECT_EQ(std::memcmp(type, "fpe2\0", 5), 0);
    EXPECT_EQ(size, 2u);
    // All 32 value bytes arrive although the key's size is 2; `size` tells the caller how many of
    // them count.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(bytes[i], 0xA0 + i) << i;
}

TEST_F(Transport, ReadUsesOnlyFourBytesOfTheKeyAndCapsTheSize) {
    service.answer = [](const Record& in, Record& out) {
        if (in[42] == 9) smcrecord::store32(out.data(), 28, 40);
        return 0;
    };
    char type[5];
    uint32_t size = 0;
    uint8_t bytes[32];
    ASSERT_EQ(smc_read("F10Md", type, &size, bytes), 0);
    // The fifth character is dropped, so "F10Md" asks for the key "F10M".
    EXPECT_EQ(smcrecord::load32(service.requests[0].data(), 0), smcrecord::fourCC("F10M"));
    // The read asks for the key's own size; the caller gets at most 32.
    EXPECT_EQ(smcrecord::load32(service.requests[1].data(), 28), 40u);
    EXPECT_EQ(size, 32u);
}

TEST_F(Transport, ShortKeysArePaddedWithZeroBytes) {
    service.answer = infoThenValue;
    char type[5];
    uint32_t size = 0;
    uint8_t bytes[32];
    ASSERT_EQ(smc_read("ab", type, &size, bytes), 0);
    // "ab" packs to 0x61620000. Stored little-endian, that puts 'a' at offset 3 and 'b' at offset
    // 2, with zeros at 0 and 1.
    EXPECT_EQ(service.requests[0], request({{2, 'b'}, {3, 'a'}, {42, 9}}));
}

TEST_F(Transport, WriteBuildsItsRecordWithTheValueBytes) {
    service.answer = [](const Record& in, Record& out) {
        // The reported size has to equal the length written below; otherwise smc_write returns -2
        // and the second record is never sent.
        if (in[42] == 9) smcrecord::store32(out.data(), 28, 3);
        return 0;
    };
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(smc_write("Ftst", data, 3), 0);
    ASSERT_EQ(service.requests.size(), 2u);
    // "Ftst" is 0x46747374.
    EXPECT_EQ(service.requests[0], request({{0, 0x74}, {1, 0x73}, {2, 0x74}, {3, 0x46}, {42, 9}}));
    EXPECT_EQ(service.requests[1], request({{0, 0x74},
                                            {1, 0x73},
                                            {2, 0x74},
                                            {3, 0x46},
                                            {28, 3},
                                            {42, 6},
                                            {48, 0x11},
                                            {49, 0x22},
                                            {50, 0x33}}));
}

TEST_F(Transport, KeyAtBuildsItsRecordAndReadsTheReplyKey) {
    service.answer = [](const Record&, Record& out) {
        smcrecord::store32(out.data(), 0, smcrecord::fourCC("TG0P"));
        return 0;
    };
    char key[5];
    ASSERT_EQ(smc_key_at(0x01020304, key), 0);
    // The index is stored little-endian at offset 44, so its lowest byte, 4, comes first. Four
    // different bytes make a wrong order visible.
    EXPECT_EQ(service.requests[0], request({{42, 8}, {44, 4}, {45, 3}, {46, 2}, {47, 1}}));
    EXPECT_EQ(std::memcmp(key, "TG0P\0", 5), 0);
}

TEST_F(Transport, StatusCodes) {
    SMCKeyTable table;
    table.setUI32("SIZ4", 9);
    // The table is local and gone by the time TearDown runs. That works because this test never
    // opens the connection, so smc_close makes no platform call.
    platform::useSMCService(&table);
    // One byte more than a record can carry, so that the case with length 33 has that many bytes
    // behind its pointer.
    const uint8_t data[33] = {};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<int32_t()> run;
        int32_t status;
    };
    const Case cases[] = {
        {"length below size", [] {}, [&] { return smc_write("SIZ4", data, 3); }, -2},
        {"length above 32", [] {}, [&] { return smc_write("SIZ4", data, 33); }, -2},
        {"missing key", [] {}, [&] { return smc_write("NONE", data, 4); }, 0x84},
        {"refused write", [&] { table.refuseWrites(0x86); },
         [&] { return smc_write("SIZ4", data, 4); }, 0x86},
        {"key past the end", [] {},
         [&] {
             char key[5];
             return smc_key_at(5, key);
         },
         0xB8},
        {"platform status", [&] { table.failCalls(int32_t(0xE00002C2)); },
         [&] {
             char type[5];
             uint32_t size;
             uint8_t bytes[32];
             return smc_read("SIZ4", type, &size, bytes);
         },
         int32_t(0xE00002C2)},
    };
    for (const auto& c : cases) {
        // Clears the refusal or failure set by the previous case, so the cases do not depend on
        // their order.
        table.refuseWrites(0);
        table.failCalls(0);
        c.arrange();
        EXPECT_EQ(c.run(), c.status) << c.name;
    }
}

TEST_F(Transport, FailedReadLeavesTheOutputsUntouched) {
    service.answer = [](const Record& in, Record& out) {
        // Offset 40 is the result byte. Key information succeeds and only the read command, 5,
        // fails, so the type and size are already known when the error arrives and still must not
        // reach the caller.
        out[40] = in[42] == 5 ? 0x85 : 0;
        return 0;
    };
    char type[5] = {'x', 'x', 'x', 'x', 'x'};
    uint32_t size = 99;
    uint8_t bytes[32];
    std::memset(bytes, 0x5A, sizeof bytes);
    EXPECT_EQ(smc_read("F0Ac", type, &size, bytes), 0x85);
    EXPECT_EQ(std::memcmp(type, "xxxxx", 5), 0);
    EXPECT_EQ(size, 99u);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0x5A);
}

TEST_F(Transport, WriteWithFailingKeyInfoReturnsItsStatusWithoutWriting) {
    service.answer = [](const Record&, Record&) { return int32_t(0xE00002BC); };
    const uint8_t data[1] = {1};
    EXPECT_EQ(smc_write("F0Md", data, 1), int32_t(0xE00002BC));
    // The one request is the key information; its failure ends the write before a second record is
    // built.
    EXPECT_EQ(service.requests.size(), 1u);
}

TEST_F(Transport, KeyCountReadsHashKeyBigEndian) {
    SMCKeyTable table;
    platform::useSMCService(&table);
    EXPECT_EQ(smc_key_count(), 0u); // no "#KEY"
    // Big-endian, these bytes are 0x0102, or 258; read the other way round they would give
    // 0x02010000.
    table.set("#KEY", "ui32", {0x00, 0x00, 0x01, 0x02});
    EXPECT_EQ(smc_key_count(), 0x0102u);
}

TEST_F(Transport, OpenOnceCloseOnce) {
    EXPECT_EQ(smc_close(), 0); // closed: no platform call
    EXPECT_EQ(service.closes, 0);
    EXPECT_EQ(smc_open(), 0);
    EXPECT_EQ(smc_open(), 0);
    EXPECT_EQ(service.opens, 1);
    // A failing close still counts as closed: its status is returned once, and the second
    // smc_close answers 0 without reaching the service.
    service.closeStatus = 5;
    EXPECT_EQ(smc_close(), 5);
    EXPECT_EQ(smc_close(), 0);
    EXPECT_EQ(service.closes, 1);
}

TEST_F(Transport, FailedOpenLeavesTheConnectionClosed) {
    service.openStatus = -1;
    EXPECT_EQ(smc_open(), -1);
    service.openStatus = int32_t(0xE00002C7);
    EXPECT_EQ(smc_open(), int32_t(0xE00002C7));
    EXPECT_EQ(smc_close(), 0);
    EXPECT_EQ(service.closes, 0);
    service.openStatus = 0;
    EXPECT_EQ(smc_open(), 0);
    // Two failed attempts and one success. Each failure left the connection closed, so the next
    // smc_open asked the service again.
    EXPECT_EQ(service.opens, 3);
}

} // namespace
