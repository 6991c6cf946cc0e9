/*
 * Checks the SMC class by running it against a key table installed as the platform's SMC service.
 * The fixture installs the table, a test fills in keys and opens an SMC, and the checks then
 * compare what the SMC returns or throws with what the table counted: opens, closes, calls and
 * writes. The installed service is shared state, so it has to be in place before an SMC is built
 * and must outlive it. Failures are examined as SMCError values, by kind, code, key and exact
 * text.
 */
#include "FanCore/SMC/SMC.h"

#include "FanCore/Platform/Machine.h"
#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/SMC/SMCRecord.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

class SMCTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::useSMCService(&table); }
    void TearDown() override {
        // Destroying the SMC closes its connection, so this comes first, while the table is still
        // the installed service and can take the close.
        smc.reset();
        platform::useSMCService(nullptr);
    }
    // Building the SMC opens the connection, so settings such as failOpen must be made before
    // this. The returned reference is valid until `smc` is reset or replaced.
    SMC& open() {
        smc = std::make_unique<SMC>();
        return *smc;
    }
    SMCKeyTable table;
    std::unique_ptr<SMC> smc;
};

// Runs `action` and hands back a copy of the SMCError it throws, so a test can check several of
// its properties. An exception of another type passes through and fails the test in gtest.
template <typename F> SMCError errorOf(F&& action) {
    try {
        action();
    } catch (const SMCError& error) {
        return error;
    }
    // A missing exception is recorded as a failure without stopping the test; the error returned
    // below merely gives the caller something to inspect.
    ADD_FAILURE() << "no SMCError";
    return SMCError::open(0);
}

TEST_F(SMCTest, CreationOpensAndDestructionCloses) {
    open();
    EXPECT_EQ(table.opens(), 1u);
    smc.reset();
    EXPECT_EQ(table.closes(), 1u);
}

TEST_F(SMCTest, CreationFailsWithTheOpenStatus) {
    // The status is a 32-bit pattern with its top bit set, so as a signed number it prints
    // negative: 0xE00002C7 is 3758097095, less 2^32 gives -536870201.
    table.failOpen(int32_t(0xE00002C7));
    const SMCError error = errorOf([] { SMC failing; });
    EXPECT_EQ(error.kind(), SMCError::Kind::open);
    EXPECT_STREQ(error.what(), "cannot open AppleSMC (code -536870201)");
}

TEST_F(SMCTest, ReadTrimsTheTypeAndKeepsTheKeysBytes) {
    table.set("F0Md", "ui8 ", {1});
    table.set("TAB1", "\tab ", {1, 2, 3});
    // The literal is split because a hex escape takes in every hex digit that follows, and "ab"
    // would be read as part of it. The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the
    // bytes EF BF BD.
    table.set("BAD1",
              "\xFF"
              "ab ",
              {9});
    SMC& s = open();
    EXPECT_EQ(s.read("F0Md"), (SMCValue{"ui8", {1}}));
    EXPECT_EQ(s.read("TAB1"), (SMCValue{"ab", {1, 2, 3}}));
    EXPECT_EQ(s.read("BAD1"), (SMCValue{"\xEF\xBF\xBD"
                                        "ab",
                                        {9}}));
}

TEST_F(SMCTest, ReadOfAMissingKeyCarriesTheResultByte) {
    SMC& s = open();
    // The table answers a missing key with result byte 0x84, which is 132 in the message. The two
    // IfPresent calls turn the same failure into an empty result.
    const SMCError error = errorOf([&] { s.read("F9Ac"); });
    EXPECT_EQ(error.kind(), SMCError::Kind::read);
    EXPECT_STREQ(error.what(), "cannot read SMC key F9Ac (code 132)");
    EXPECT_FALSE(s.readIfPresent("F9Ac"));
    EXPECT_FALSE(s.numberIfPresent("F9Ac"));
}

TEST_F(SMCTest, NumberDecodesByTheKeysType) {
    table.set("KFLT", "flt ", {0x00, 0x00, 0xC8, 0x42});
    table.set("KUI8", "ui8 ", {0x2A});
    table.set("KU16", "ui16", {0x01, 0x00});
    table.set("KU32", "ui32", {0x00, 0x01, 0x00, 0x00});
    // Two fraction bits: 0x12C2 is 4802, and 4802 / 4 is 1200.5. The sp78 value below is signed
    // with eight fraction bits, so 0xFF00 is -256 / 256, or -1.
    table.set("KFP2", "fpe2", {0x12, 0xC2});
    table.set("KSP7", "sp78", {0xFF, 0x00});
    SMC& s = open();
    const std::pair<const char*, double> cases[] = {
        {"KFLT", 100.0}, {"KUI8", 42},     {"KU16", 256},
        {"KU32", 65536}, {"KFP2", 1200.5}, {"KSP7", -1.0},
    };
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(s.number(key), value) << key;
        EXPECT_EQ(s.numberIfPresent(key), value) << key;
    }
}

TEST_F(SMCTest, NumberRefusesOtherTypesAndShortFloats) {
    // The type is known but the value has two bytes where a float needs exactly four, so it is
    // reported as a type error just like the undecodable "ch8*".
    table.set("F0Ac", "flt ", {0x00, 0x00});
    table.set("CH8S", "ch8*", {0x41});
    SMC& s = open();
    const std::pair<const char*, const char*> cases[] = {
        {"F0Ac", "SMC key F0Ac has unexpected type flt"},
        {"CH8S", "SMC key CH8S has unexpected type ch8*"},
    };
    for (const auto& [key, text] : cases) {
        const SMCError error = errorOf([&] { s.number(key); });
        EXPECT_EQ(error.kind(), SMCError::Kind::type);
        EXPECT_STREQ(error.what(), text);
        EXPECT_FALSE(s.numberIfPresent(key));
    }
}

TEST_F(SMCTest, WriteNumberSendsTheEncodingOfTheKeysType) {
    table.setFlt("F0Tg", 0);
    table.setUI8("F0Md", 0);
    table.setFPE2("F1Tg", 0);
    SMC& s = open();
    struct Case {
        const char* key;
        double value;
        Bytes bytes;
    };
    // Values are clamped to the type's range and then truncated: 12.9 becomes 12, and 1200.7 * 4 =
    // 4802.8 becomes 4802, or 0x12C2. An fpe2 value of 20000 is capped at 65532, or 0xFFFC.
    const Case cases[] = {
        {"F0Tg", 1200, {0x00, 0x00, 0x96, 0x44}},
        {"F0Md", -3, {0x00}},
        {"F0Md", 300, {0xFF}},
        {"F0Md", 12.9, {0x0C}},
        {"F1Tg", 1200.7, {0x12, 0xC2}},
        {"F1Tg", 20000, {0xFF, 0xFC}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the single write found below belongs to this value and not to
        // an earlier one.
        table.clearWrites();
        s.writeNumber(c.key, c.value);
        const auto writes = table.writes();
        ASSERT_EQ(writes.size(), 1u) << c.key << " " << c.value;
        EXPECT_EQ(writes[0].first, c.key);
        EXPECT_EQ(writes[0].second, c.bytes) << c.key << " " << c.value;
    }
}

TEST_F(SMCTest, WriteNumberCostsFourCalls) {
    table.setUI8("F0Md", 0);
    SMC& s = open();
    table.resetCounts();
    s.writeNumber("F0Md", 1);
    // The key is read first to learn its type, then written. Both steps ask for the key
    // information before their own command, which makes two calls each.
    EXPECT_EQ(table.calls(), 4u);
    EXPECT_EQ(table.calls(smcrecord::keyInfo), 2u);
}

TEST_F(SMCTest, WriteNumberToAReadOnlyTypeWritesNothing) {
    table.setUI16("FU16", 5);
    table.setSP78("TSP7", 20);
    SMC& s = open();
    const std::pair<const char*, const char*> cases[] = {
        {"FU16", "SMC key FU16 has unexpected type ui16"},
        {"TSP7", "SMC key TSP7 has unexpected type sp78"},
    };
    for (const auto& [key, text] : cases) {
        table.resetCounts();
        const SMCError error = errorOf([&] { s.writeNumber(key, 1); });
        EXPECT_EQ(error.kind(), SMCError::Kind::type);
        EXPECT_STREQ(error.what(), text);
        // The type is found unsuitable after the read, before a write command is sent; the count
        // proves that nothing was even attempted.
        EXPECT_EQ(table.calls(smcrecord::writeKey), 0u);
    }
    EXPECT_TRUE(table.writes().empty());
}

TEST_F(SMCTest, WriteNumberPassesAReadFailureOn) {
    SMC& s = open();
    const SMCError error = errorOf([&] { s.writeNumber("F0Tg", 1); });
    EXPECT_EQ(error.kind(), SMCError::Kind::read);
    EXPECT_EQ(error.code(), 132);
}

TEST_F(SMCTest, WriteOfTheWrongLengthFailsWithMinusTwo) {
    table.setUI32("SIZ4", 0);
    SMC& s = open();
    // Three bytes for a four-byte key. The length is compared with the key's size before a write
    // record is built, so -2 comes from the transport and not from the table.
    const SMCError error = errorOf([&] { s.write("SIZ4", Bytes{1, 2, 3}); });
    EXPECT_EQ(error.kind(), SMCError::Kind::write);
    EXPECT_EQ(error.code(), -2);
    EXPECT_EQ(std::string(error.what()), std::string("cannot write SMC key SIZ4 (code -2)") +
                                             (platform::realUserIsRoot() ? "" : "; run with sudo"));
    EXPECT_TRUE(table.writes().empty());
}

TEST_F(SMCTest, RefusedWriteCarriesTheResultByte) {
    table.setUI8("F0Md", 0);
    // Key information is still answered, so the refusal reaches the write command itself and its
    // result byte becomes the error's code.
    table.refuseWrites(0x86);
    SMC& s = open();
    const SMCError error = errorOf([&] { s.write("F0Md", Bytes{1}); });
    EXPECT_EQ(error.key(), "F0Md");
    EXPECT_EQ(error.code(), 0x86);
    // The connection stays usable after a failure.
    EXPECT_EQ(s.number("F0Md"), 0);
}

TEST_F(SMCTest, AllKeysInIndexOrder) {
    table.setUI8("FNum", 2);
    table.setFlt("Tp01", 40);
    // The count key takes its place in index order like the others, here index 2, and its value
    // also covers "Tg0a", which is added later.
    table.addKeyCount();
    table.setFlt("Tg0a", 40);
    SMC& s = open();
    table.resetCounts();
    EXPECT_EQ(s.allKeys(), (std::vector<std::string>{"FNum", "Tp01", "#KEY", "Tg0a"}));
    // Two calls for the count, one per key.
    EXPECT_EQ(table.calls(), 6u);
}

TEST_F(SMCTest, AllKeysWithoutACountIsEmpty) {
    table.setUI8("FNum", 2);
    SMC& s = open();
    EXPECT_TRUE(s.allKeys().empty());
}

// Answers like the table but fails the key-at command for one index.
class GappyService final : public platform::SMCService {
  public:
    explicit GappyService(SMCKeyTable& table) : table_(table) {}
    int32_t open(uint32_t* connection) override { return table_.open(connection); }
    int32_t close(uint32_t connection) override { return table_.close(connection); }
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        // Index 1 is the second key, since indexes start at 0. Everything else, including the
        // information and read calls for the count, goes through to the table.
        if (request[smcrecord::commandOffset] == smcrecord::keyAtIndex &&
            smcrecord::load32(request, smcrecord::indexOffset) == 1) {
            return int32_t(0xE00002BC);
        }
        return table_.call(connection, request, reply);
    }

  private:
    SMCKeyTable& table_;
};

TEST_F(SMCTest, AllKeysSkipsIndexesThatFail) {
    table.addKeyCount();
    table.setUI8("AAAA", 1);
    table.setUI8("B\xFF"
                 "BB",
                 1);
    GappyService gappy(table);
    // Replaces the table before the SMC is opened, so that open, calls and close all pass through
    // the same service.
    platform::useSMCService(&gappy);
    SMC& s = open();
    // Past the count of three nothing is asked; a failed index leaves no trace.
    EXPECT_EQ(s.allKeys(), (std::vector<std::string>{"#KEY", "B\xEF\xBF\xBD"
                                                             "BB"}));
    smc.reset(); // closes through `gappy` while it lives
}

} // namespace
