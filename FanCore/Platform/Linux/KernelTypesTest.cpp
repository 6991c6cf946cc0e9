// The reader of the kernel's type description against a small one made here:
// members found through unnamed unions, bit fields and ambiguous names
// refused, and damaged files read as none.
#include "FanCore/Platform/Linux/KernelTypes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/btf.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::KernelTypes;

// A BTF file, built type by type.
class Description {
  public:
    // Returns the text's offset in the string section. An empty name maps to 0, where the
    // section's leading NUL sits, so the first real name, "u64", lands at 1.
    uint32_t name(const std::string& text) {
        if (text.empty()) return 0;
        const auto at = static_cast<uint32_t>(strings_.size());
        strings_ += text;
        strings_ += '\0';
        return at;
    }

    // Returns the new type's id.
    uint32_t type(const std::string& typeName, uint32_t kind, uint32_t count, bool kindFlag,
                  uint32_t sizeOrType) {
        word(name(typeName));
        // The kind starts at bit 24, the member count fills the low bits and bit 31 is the kind
        // flag: "outer", kind 4 with 3 members and the flag set, packs to 0x84000003.
        word(kind << 24 | count | (kindFlag ? 1U << 31 : 0));
        word(sizeOrType);
        // Ids count from 1, since BTF keeps 0 for void.
        return ++types_;
    }
    // Must follow the type() call whose count includes it: a type's members come straight after
    // its three words.
    void member(const std::string& memberName, uint32_t type, uint32_t offset) {
        word(name(memberName));
        word(type);
        word(offset);
    }
    void word(uint32_t value) {
        const auto* bytes = reinterpret_cast<const char*>(&value);
        body_.append(bytes, sizeof value);
    }

    std::string file() const {
        btf_header header{};
        header.magic = 0xeB9F;
        header.version = 1;
        header.hdr_len = sizeof header;
        header.type_off = 0;
        header.type_len = static_cast<uint32_t>(body_.size());
        // Section offsets count from the end of the header, so the strings begin where the types
        // end.
        header.str_off = header.type_len;
        header.str_len = static_cast<uint32_t>(strings_.size());
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body_ +
               strings_;
    }

  private:
    std::string body_;
    std::string strings_{'\0'};
    uint32_t types_ = 0;
};

// Ids follow the order of the calls: u64 is 1, the union 2, "outer" 3, the two "twice" 4 and 5,
// the prototype 6 and "go" 7, which is the id the test expects.
std::string sample() {
    Description d;
    const uint32_t u64 = d.type("u64", BTF_KIND_INT, 0, false, 8);
    d.word(64); // the int's encoding
    const uint32_t either = d.type("", BTF_KIND_UNION, 2, false, 8);
    d.member("a", u64, 0);
    d.member("b", u64, 0);
    d.type("outer", BTF_KIND_STRUCT, 3, true, 24);
    // With the kind flag set, the top byte of an offset is the field's width and the low 24 bits
    // its place in bits. The plain members below have width 0, so their 64 and 128 mean bytes 8
    // and 16.
    d.member("flags", u64, 3U << 24); // a 3-bit field
    d.member("", either, 64);
    d.member("tail", u64, 128);
    d.type("twice", BTF_KIND_STRUCT, 0, false, 0);
    d.type("twice", BTF_KIND_STRUCT, 0, false, 0);
    const uint32_t proto = d.type("", BTF_KIND_FUNC_PROTO, 1, false, 0);
    d.word(0);
    d.word(u64); // its parameter
    d.type("go", BTF_KIND_FUNC, 0, false, proto);
    return d.file();
}

class KernelTypesTest : public ::testing::Test {
  protected:
    std::optional<KernelTypes> readText(const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before read() opens it.
        std::ofstream(path_, std::ios::binary) << text;
        return KernelTypes::read(path_.c_str(), {"outer", "twice", "go", "missing"});
    }
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_ = ::testing::TempDir() + "btf-" + std::to_string(getpid());
};

TEST_F(KernelTypesTest, FindsMembersAndFunctions) {
    std::optional<KernelTypes> types = readText(sample());
    ASSERT_TRUE(types);
    EXPECT_EQ(types->memberOffset("outer", "tail"), 16u);
    EXPECT_EQ(types->memberOffset("outer", "b"), 8u);               // in the unnamed union
    EXPECT_EQ(types->memberOffset("outer", "flags"), std::nullopt); // a bit field
    EXPECT_EQ(types->memberOffset("outer", "none"), std::nullopt);
    EXPECT_EQ(types->memberOffset("twice", "a"), std::nullopt); // which one?
    EXPECT_EQ(types->memberOffset("missing", "a"), std::nullopt);
    EXPECT_EQ(types->functionId("go"), 7u);
    EXPECT_EQ(types->functionId("outer"), std::nullopt); // a struct, not a function
}

TEST_F(KernelTypesTest, DamagedDescriptionsReadAsNone) {
    const std::string good = sample();
    std::string badMagic = good;
    badMagic[0] = 'x';
    std::string unknownKind = good;
    unknownKind[sizeof(btf_header) + 7] = 0x1f; // the first type's kind
    // The cut 30 bytes past the header falls inside the union: u64 takes 16 bytes and the union's
    // head 12, which leaves 2 bytes of its first member. The 10-byte text ends within the header
    // itself.
    for (const std::string& text : {badMagic, unknownKind, good.substr(0, sizeof(btf_header) + 30),
                                    good.substr(0, 10), std::string()})
        EXPECT_FALSE(readText(text)) << text.size();
    EXPECT_FALSE(KernelTypes::read("/nonexistent/vmlinux", {"outer"}));
}

} // namespace
