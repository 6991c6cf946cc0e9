#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The few facts the task walk needs from the kernel's description of its
/// own types (BTF, in /sys/kernel/btf/vmlinux): where a member lies in a
/// struct, and the type id of a function. The file is a few megabytes; its
/// names are held, its types are read a block at a time.
class KernelTypes {
  public:
    /// Reads the description at `path`, finding the structs and functions
    /// called by `names`. Absent when the file cannot be read or is no BTF.
    static std::optional<KernelTypes> read(const char* path,
                                           std::initializer_list<std::string_view> names);
    ~KernelTypes();
    KernelTypes(KernelTypes&& other) noexcept;
    KernelTypes& operator=(KernelTypes&&) = delete;
    KernelTypes(const KernelTypes&) = delete;
    KernelTypes& operator=(const KernelTypes&) = delete;

    /// The byte offset of `member` in the struct `structName`, one of the
    /// names read for, looking into its unnamed structs and unions. Absent
    /// when there is no such struct, or more than one, no such member, or
    /// the member is a bit field.
    std::optional<uint32_t> memberOffset(std::string_view structName, std::string_view member);

    /// The type id of the function `name`, one of the names read for.
    std::optional<uint32_t> functionId(std::string_view name) const;

  private:
    struct Named {
        std::string name;
        std::vector<uint32_t> ids;
    };

    explicit KernelTypes(int fd) : fd_(fd) {}
    bool index(uint64_t fileSize);
    const unsigned char* bytes(uint64_t at, size_t size);
    std::string_view name(uint32_t offset) const;
    std::optional<uint32_t> memberOffset(uint32_t id, std::string_view member, int depth);

    int fd_ = -1;
    uint64_t typesAt_ = 0, typesSize_ = 0;
    std::vector<uint32_t> offsets_; // of each type in the type section, by id (from 1)
    std::string strings_;
    std::vector<Named> structs_, functions_;
    std::vector<unsigned char> block_;
    uint64_t blockAt_ = 0;
};

} // namespace platform
