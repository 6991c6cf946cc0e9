/*
 * Finds struct member offsets and function ids in a BTF file, the kernel's compact type
 * description. KernelTypes::read opens the file and has index pass once over the type records,
 * noting where each lies and the ids of the wanted names. Member lookups later go back to the file
 * through bytes, which keeps one block in memory, so the descriptor stays open for the object's
 * life. Only names given to read can be looked up.
 */
#include "FanCore/Platform/Linux/KernelTypes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/btf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Compared in this machine's byte order, so a file of the opposite order is refused.
constexpr uint16_t btfMagic = 0xeB9F;
constexpr size_t typeHeader = sizeof(btf_type); // 12 bytes
constexpr size_t blockSize = 64 * 1024;
// Unnamed structs within unnamed structs: a few levels in practice.
constexpr int deepestNesting = 8;

// The bytes that follow a type's header, by its kind; absent for a kind this
// reader does not know, whose length it cannot tell.
std::optional<size_t> trailer(uint32_t info) {
    const size_t count = BTF_INFO_VLEN(info);
    switch (BTF_INFO_KIND(info)) {
    case BTF_KIND_INT:
    case BTF_KIND_VAR:
    case BTF_KIND_DECL_TAG:
        return 4;
    case BTF_KIND_ARRAY:
        return sizeof(btf_array);
    case BTF_KIND_STRUCT:
    case BTF_KIND_UNION:
        return count * sizeof(btf_member);
    case BTF_KIND_ENUM:
        return count * sizeof(btf_enum);
    case BTF_KIND_ENUM64:
        return count * 12;
    case BTF_KIND_FUNC_PROTO:
        return count * sizeof(btf_param);
    case BTF_KIND_DATASEC:
        return count * sizeof(btf_var_secinfo);
    case BTF_KIND_PTR:
    case BTF_KIND_FWD:
    case BTF_KIND_TYPEDEF:
    case BTF_KIND_VOLATILE:
    case BTF_KIND_CONST:
    case BTF_KIND_RESTRICT:
    case BTF_KIND_FUNC:
    case BTF_KIND_FLOAT:
    case BTF_KIND_TYPE_TAG:
        return 0;
    default:
        return std::nullopt;
    }
}

// Up to `size` bytes from `at`; the kernel's file gives a page per read.
size_t readAt(int fd, unsigned char* into, size_t size, uint64_t at) {
    // A result below `size` means the end of the file or a read error; the caller compares it with
    // what it needs.
    size_t got = 0;
    while (got < size) {
        const ssize_t part = pread(fd, into + got, size - got, static_cast<off_t>(at + got));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) break;
        got += static_cast<size_t>(part);
    }
    return got;
}

template <typename T> T load(const unsigned char* at) {
    // Copied rather than cast, since a record may lie at an address not aligned for T.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

std::optional<KernelTypes> KernelTypes::read(const char* path,
                                             std::initializer_list<std::string_view> names) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // From here `types` owns the descriptor, so every return below closes it or passes it on.
    KernelTypes types(fd);
    struct stat file {};
    if (fstat(fd, &file) != 0) return std::nullopt;
    // Each name is wanted both as a struct and as a function. One that never turns up just has no
    // ids and does not fail the read.
    for (const std::string_view name : names) {
        types.structs_.push_back({std::string(name), {}});
        types.functions_.push_back({std::string(name), {}});
    }
    if (!types.index(static_cast<uint64_t>(file.st_size))) return std::nullopt;
    return types;
}

KernelTypes::~KernelTypes() {
    if (fd_ >= 0) ::close(fd_);
}

// The source's descriptor becomes -1 so that its destructor does not close the file the new object
// now uses.
KernelTypes::KernelTypes(KernelTypes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), typesAt_(other.typesAt_), typesSize_(other.typesSize_),
      offsets_(std::move(other.offsets_)), strings_(std::move(other.strings_)),
      structs_(std::move(other.structs_)), functions_(std::move(other.functions_)),
      block_(std::move(other.block_)), blockAt_(other.blockAt_) {}

// Reads the header and the names, and goes once through the types: where
// each lies, and which are the structs and functions asked for.
bool KernelTypes::index(uint64_t fileSize) {
    const unsigned char* start = bytes(0, sizeof(btf_header));
    if (!start) return false;
    const auto header = load<btf_header>(start);
    if (header.magic != btfMagic || header.version != 1 || header.hdr_len < sizeof header)
        return false;
    // Both offsets count from the end of the header, whose stated length may exceed the struct
    // known here. The sums are 64-bit, so they cannot wrap before the check against the file size.
    const uint64_t typesAt = uint64_t{header.hdr_len} + header.type_off;
    const uint64_t stringsAt = uint64_t{header.hdr_len} + header.str_off;
    if (typesAt + header.type_len > fileSize || stringsAt + header.str_len > fileSize) return false;
    typesAt_ = typesAt;
    typesSize_ = header.type_len;

    strings_.resize(header.str_len);
    if (readAt(fd_, reinterpret_cast<unsigned char*>(strings_.data()), strings_.size(),
               stringsAt) != strings_.size())
        return false;

    offsets_.push_back(0); // id 0 is "void", which has no record
    for (uint64_t at = 0; at < typesSize_;) {
        const unsigned char* record = bytes(typesAt_ + at, typeHeader);
        if (!record) return false;
        const auto type = load<btf_type>(record);
        const std::optional<size_t> extra = trailer(type.info);
        // An unknown kind hides where the next record begins, so the pass cannot go on past it.
        if (!extra || at + typeHeader + *extra > typesSize_) return false;
        // Ids are not stored in the file: a record's place in the sequence is its id, counted from
        // 1.
        const auto id = static_cast<uint32_t>(offsets_.size());
        offsets_.push_back(static_cast<uint32_t>(at));
        const uint32_t kind = BTF_INFO_KIND(type.info);
        if ((kind == BTF_KIND_STRUCT || kind == BTF_KIND_FUNC) && type.name_off != 0) {
            std::vector<Named>& wanted = kind == BTF_KIND_STRUCT ? structs_ : functions_;
            const std::string_view typeName = name(type.name_off);
            for (Named& entry : wanted)
                if (entry.name == typeName) entry.ids.push_back(id);
        }
        at += typeHeader + *extra;
    }
    return true;
}

// `size` bytes of the file from `at`, read a block at a time; null when the
// file ends before them.
const unsigned char* KernelTypes::bytes(uint64_t at, size_t size) {
    // The returned pointer holds only until the next call, which may reload the block. With a
    // block covering 0 to 65536, twelve bytes at 65530 would end at 65542, so a new block is read
    // from 65530.
    if (at < blockAt_ || at + size > blockAt_ + block_.size()) {
        block_.resize(std::max(blockSize, size));
        block_.resize(readAt(fd_, block_.data(), block_.size(), at));
        blockAt_ = at;
        if (block_.size() < size) return nullptr;
    }
    return block_.data() + (at - blockAt_);
}

std::string_view KernelTypes::name(uint32_t offset) const {
    if (offset >= strings_.size()) return {};
    const std::string_view rest(strings_.data() + offset, strings_.size() - offset);
    return rest.substr(0, rest.find('\0'));
}

std::optional<uint32_t> KernelTypes::memberOffset(std::string_view structName,
                                                  std::string_view member) {
    const auto entry = std::find_if(structs_.begin(), structs_.end(),
                                    [&](const Named& named) { return named.name == structName; });
    // A name found more than once is ambiguous and gives no answer rather than a guess.
    if (entry == structs_.end() || entry->ids.size() != 1) return std::nullopt;
    return memberOffset(entry->ids.front(), member, 0);
}

std::optional<uint32_t> KernelTypes::memberOffset(uint32_t id, std::string_view member, int depth) {
    // The depth limit also ends the recursion if damaged records refer to each other in a circle.
    if (id == 0 || id >= offsets_.size() || depth > deepestNesting) return std::nullopt;
    const uint64_t at = typesAt_ + offsets_[id];
    const unsigned char* record = bytes(at, typeHeader);
    if (!record) return std::nullopt;
    const auto type = load<btf_type>(record);
    const uint32_t kind = BTF_INFO_KIND(type.info);
    if (kind != BTF_KIND_STRUCT && kind != BTF_KIND_UNION) return std::nullopt;
    const bool bitFields = BTF_INFO_KFLAG(type.info);
    const size_t count = BTF_INFO_VLEN(type.info);
    for (size_t i = 0; i < count; ++i) {
        // Read again each time: a look into an inner struct moves the block.
        const unsigned char* place =
            bytes(at + typeHeader + i * sizeof(btf_member), sizeof(btf_member));
        if (!place) return std::nullopt;
        const auto field = load<btf_member>(place);
        // With the flag set, the offset word holds a bit-field's size in its top 8 bits and the
        // bit offset in the lower 24; otherwise all of it is the bit offset.
        const uint32_t bitSize = bitFields ? BTF_MEMBER_BITFIELD_SIZE(field.offset) : 0;
        const uint32_t bit = bitFields ? BTF_MEMBER_BIT_OFFSET(field.offset) : field.offset;
        if (field.name_off == 0) {
            // Members of an unnamed struct or union count as the outer one's own: an inner struct
            // at bit 128 with the member 8 bytes inside gives 16 + 8 = 24.
            if (const std::optional<uint32_t> inner = memberOffset(field.type, member, depth + 1))
                return bit % 8 == 0 ? std::optional<uint32_t>(bit / 8 + *inner) : std::nullopt;
        } else if (name(field.name_off) == member) {
            // A byte offset cannot describe a bit-field, so none is given.
            if (bitSize != 0 || bit % 8 != 0) return std::nullopt;
            return bit / 8;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> KernelTypes::functionId(std::string_view functionName) const {
    for (const Named& entry : functions_)
        if (entry.name == functionName && entry.ids.size() == 1) return entry.ids.front();
    return std::nullopt;
}

} // namespace platform
