/*
 * Drives the table as a client would: command and keyAt build raw requests, ask sends them through
 * call, and the tests read the answers at the record's offsets. Values are seeded with the setters
 * and checked through get, number, keys and the counters. Each test has its own table, but steps
 * within a test share it, so their order matters where one leaves a value or setting behind.
 */
#include "FanCore/SMC/SMCKeyTable.h"

#include "FanCore/SMC/SMCRecord.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace smcrecord;
using Bytes = std::vector<uint8_t>;
using Record = std::array<uint8_t, 80>;

// The size field is given apart from the bytes because the table compares that field with the
// stored size. At most 32 bytes may be passed, as they are copied unchecked into the record's
// tail.
Record command(uint8_t cmd, std::string_view key, uint32_t dataSize = 0, Bytes bytes = {}) {
    Record request{};
    store32(request.data(), keyOffset, fourCC(key));
    store32(request.data(), dataSizeOffset, dataSize);
    request[commandOffset] = cmd;
    std::copy(bytes.begin(), bytes.end(), request.begin() + bytesOffset);
    return request;
}

Record keyAt(uint32_t index) {
    Record request{};
    request[commandOffset] = keyAtIndex;
    store32(request.data(), indexOffset, index);
    return request;
}

struct Answer {
    int32_t status;
    Record reply;
};

Answer ask(SMCKeyTable& table, const Record& request) {
    Answer answer{};
    // A nonzero fill makes untouched bytes visible; with a zeroed record, a reply that was never
    // cleared would look correct.
    answer.reply.fill(0xEE);
    answer.status = table.call(1, request.data(), answer.reply.data());
    return answer;
}

TEST(SMCKeyTable, KeyInformationAndRead) {
    SMCKeyTable table;
    // Two different bytes, so a swapped order would fail the checks below.
    table.set("F0Ac", "fpe2", {0x12, 0xC2});
    const Answer info = ask(table, command(keyInfo, "F0Ac"));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.reply[resultOffset], success);
    EXPECT_EQ(load32(info.reply.data(), dataSizeOffset), 2u);
    EXPECT_EQ(load32(info.reply.data(), dataTypeOffset), fourCC("fpe2"));
    EXPECT_EQ(info.reply[attributesOffset], 0xD0);

    const Answer read = ask(table, command(readKey, "F0Ac", 2));
    EXPECT_EQ(read.reply[resultOffset], success);
    EXPECT_EQ(read.reply[bytesOffset], 0x12);
    EXPECT_EQ(read.reply[bytesOffset + 1], 0xC2);
    // The rest of the reply is zero, not left over.
    EXPECT_EQ(read.reply[bytesOffset + 2], 0);
    EXPECT_EQ(read.reply[79], 0);
}

TEST(SMCKeyTable, ResultCodes) {
    SMCKeyTable table;
    table.setUI8("F0Md", 0);
    // F0Md holds one byte, so a write of two is a bad argument. It is also the only key, which
    // makes 1 the first index out of range; 0xFFFFFFFF would slip past an upper bound check if it
    // were taken as a signed -1.
    const std::pair<Record, uint8_t> cases[] = {
        {command(keyInfo, "NONE"), keyNotFound},
        {command(readKey, "NONE"), keyNotFound},
        {command(writeKey, "NONE", 1, {1}), keyNotFound},
        {command(writeKey, "F0Md", 2, {1, 0}), badArgument},
        {command(7, "F0Md"), badCommand},
        {command(0, "F0Md"), badCommand},
        {keyAt(1), indexOutOfRange},
        {keyAt(0xFFFFFFFF), indexOutOfRange},
    };
    for (const auto& [request, result] : cases) {
        const Answer answer = ask(table, request);
        // The SMC's refusals are not platform failures, so the status stays 0.
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.reply[resultOffset], result) << int(request[commandOffset]);
    }
    EXPECT_TRUE(table.writes().empty());
}

TEST(SMCKeyTable, KeyAtIndexFollowsInsertionOrder) {
    SMCKeyTable table;
    table.setUI8("FNum", 1);
    table.setFlt("Tp01", 1);
    table.setFlt("FNum", 2); // replaced in place
    // Had the replacement moved FNum to the end, index 1 would name FNum instead.
    const Answer second = ask(table, keyAt(1));
    EXPECT_EQ(load32(second.reply.data(), keyOffset), fourCC("Tp01"));
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"FNum", "Tp01"}));
    EXPECT_EQ(table.get("FNum")->type, "flt ");
}

TEST(SMCKeyTable, WritesAreCheckedRecordedAndHooked) {
    SMCKeyTable table;
    table.setUI8("F0Md", 0);
    table.setUI8("Ftst", 0);
    std::vector<std::string> hooked;
    table.setWriteHook([&](std::string_view key, const Bytes&) { hooked.emplace_back(key); });
    // Refuses only the value 1 for F0Md, so the later write of 0 to the same key gets through.
    table.setWriteFilter([](std::string_view key, const Bytes& bytes) -> uint8_t {
        return key == "F0Md" && bytes[0] == 1 ? keyNotWritable : 0;
    });

    EXPECT_EQ(ask(table, command(writeKey, "F0Md", 1, {1})).reply[resultOffset], keyNotWritable);
    EXPECT_EQ(ask(table, command(writeKey, "Ftst", 1, {1})).reply[resultOffset], success);
    table.refuseWrites(0x87);
    EXPECT_EQ(ask(table, command(writeKey, "Ftst", 1, {0})).reply[resultOffset], 0x87);
    table.refuseWrites(0);
    table.recordWrites(false);
    // With recording off, this write still changes the value and reaches the hook, but is absent
    // from writes().
    EXPECT_EQ(ask(table, command(writeKey, "F0Md", 1, {0})).reply[resultOffset], success);

    EXPECT_EQ(table.writes(), (std::vector<std::pair<std::string, Bytes>>{{"Ftst", {1}}}));
    EXPECT_EQ(hooked, (std::vector<std::string>{"Ftst", "F0Md"}));
    // Still 1, because the write of 0 was refused with 0x87.
    EXPECT_EQ(table.number("Ftst"), 1);
    EXPECT_EQ(table.number("F0Md"), 0);
}

TEST(SMCKeyTable, KeyCountFollowsAddsAndRemoves) {
    SMCKeyTable table;
    table.setUI8("FNum", 2);
    table.addKeyCount();
    // FNum and "#KEY" itself make 2.
    EXPECT_EQ(table.number("#KEY"), 2);
    table.setFlt("Tp01", 40);
    table.setFlt("Tp01", 41);
    // The second set of Tp01 replaces a value, so it adds nothing to the count.
    EXPECT_EQ(table.number("#KEY"), 3);
    table.remove("FNum");
    table.remove("NONE");
    // Only FNum was there to remove; the unknown key leaves the count alone.
    EXPECT_EQ(table.number("#KEY"), 2);
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"#KEY", "Tp01"}));
}

TEST(SMCKeyTable, SetNumberEncodesByTheKeysType) {
    SMCKeyTable table;
    table.setFlt("KFLT", 0);
    table.setUI8("KUI8", 0);
    table.setUI16("KU16", 0);
    table.setUI32("KU32", 0);
    table.setFPE2("KFP2", 0);
    table.setSP78("KSP7", 0);
    // A type with no numeric encoding, so setNumber must refuse it and number must give nothing.
    table.set("KCH8", "ch8*", {0});
    // Cases run in order; a refused value leaves the previous one.
    struct Case {
        const char* key;
        double value;
        bool stored;
        std::optional<double> after;
    };
    // The fractions are exact in their encodings, so plain equality works: 2317.25 is 9269
    // quarters and -20.5 is -5248 parts of 256. The NaN case for KUI8 expects the 0 left by the
    // clamped -1.
    const Case cases[] = {
        {"KFLT", 61.25, true, 61.25},
        {"KUI8", 300, true, 255},
        {"KUI8", -1, true, 0},
        {"KU16", 2317, true, 2317},
        {"KU32", 70000, true, 70000},
        {"KFP2", 2317.25, true, 2317.25},
        {"KSP7", -20.5, true, -20.5},
        {"KCH8", 1, false, std::nullopt},
        {"NONE", 1, false, std::nullopt},
        {"KUI8", NAN, false, 0},
        {"KFP2", NAN, false, 2317.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.setNumber(c.key, c.value), c.stored) << c.key << " " << c.value;
        EXPECT_EQ(table.number(c.key), c.after) << c.key << " " << c.value;
    }
}

TEST(SMCKeyTable, OpenCallFailuresAndCounts) {
    SMCKeyTable table;
    table.setUI8("FNum", 1);
    uint32_t connection = 0;
    EXPECT_EQ(table.open(&connection), 0);
    EXPECT_NE(connection, 0u);
    table.failOpen(-1);
    EXPECT_EQ(table.open(&connection), -1);
    table.failCalls(int32_t(0xE00002ED));
    Record reply{};
    // The forced status comes back as the return value, unlike an SMC result code, which would be
    // in the reply.
    EXPECT_EQ(table.call(connection, command(keyInfo, "FNum").data(), reply.data()),
              int32_t(0xE00002ED));
    table.failCalls(0);
    ask(table, command(readKey, "FNum", 1));
    EXPECT_EQ(table.close(connection), 0);

    // The failed open and the failed call are both included: two opens, and one keyInfo plus one
    // readKey call.
    EXPECT_EQ(table.opens(), 2u);
    EXPECT_EQ(table.closes(), 1u);
    EXPECT_EQ(table.calls(), 2u);
    EXPECT_EQ(table.calls(keyInfo), 1u);
    EXPECT_EQ(table.calls(readKey), 1u);
    table.resetCounts();
    EXPECT_EQ(table.calls(), 0u);
    EXPECT_EQ(table.calls(keyInfo), 0u);
    EXPECT_EQ(table.opens(), 0u);
}

TEST(SMCKeyTable, KeysAreFourBytesAndTypesBlankPadded) {
    // "F10Md" is stored as "F10M", the type "fpe2xx" is cut to "fpe2", and 40 bytes are cut to 32.
    SMCKeyTable table;
    table.set("F10Md", "ui8", {1});
    table.set("ab", "fpe2xx", {1, 2});
    table.set("BIG1", "ch8*", Bytes(40, 7));
    EXPECT_EQ(table.get("F10M")->type, "ui8 ");
    EXPECT_EQ(table.get("ab")->type, "fpe2");
    EXPECT_EQ(table.get("BIG1")->bytes.size(), 32u);
    // Finds the two-letter key only if the table pads names as fourCC does, with zero bytes.
    const Answer info = ask(table, command(keyInfo, "ab"));
    EXPECT_EQ(load32(info.reply.data(), dataSizeOffset), 2u);
}

} // namespace
