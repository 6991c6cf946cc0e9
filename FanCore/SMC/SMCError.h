#pragma once

#include "FanCore/Platform/Machine.h"

#include <cstdint>
#include <exception>
#include <string>

/// A failure of the SMC, with a fixed one-line text that the programs show
/// unchanged:
///   open:  "cannot open AppleSMC (code C)"
///   read:  "cannot read SMC key K (code C)"
///   write: "cannot write SMC key K (code C)", then "; run with sudo" unless root
///   type:  "SMC key K has unexpected type T"
class SMCError : public std::exception {
  public:
    enum class Kind { open, read, write, type };

    static SMCError open(int32_t code);
    static SMCError read(std::string key, int32_t code);
    /// `asRoot` is whether the real user is root; the hint to use sudo is added
    /// otherwise.
    static SMCError write(std::string key, int32_t code, bool asRoot = platform::realUserIsRoot());
    static SMCError type(std::string key, std::string typeCode);

    Kind kind() const { return kind_; }
    /// The key of read, write and type failures; empty for open.
    const std::string& key() const { return key_; }
    /// The status of open, read and write failures; 0 for type.
    int32_t code() const { return code_; }
    /// The type text of a type failure; empty otherwise.
    const std::string& typeText() const { return type_; }

    const char* what() const noexcept override { return text_.c_str(); }

  private:
    SMCError(Kind kind, std::string key, int32_t code, std::string type, std::string text);

    Kind kind_;
    std::string key_;
    int32_t code_;
    std::string type_;
    std::string text_;
};
