#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// JSON text with keys in sorted order (nlohmann's default object keeps them
/// sorted). `indent` < 0 gives one line. Invalid UTF-8 in strings is replaced,
/// so any text can be written.
std::string dumpJson(const nlohmann::json& value, int indent = -1);

/// Parses JSON text without throwing; absent when it is not valid JSON.
std::optional<nlohmann::json> parseJson(std::string_view data);

/// Text as UTF-8 with invalid sequences replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

/// The UTF-8 sequence that `bytes` (not empty) starts with: `length` is the
/// length its first byte announces (0 when that byte starts none), `valid`
/// the bytes of it that are well-formed: no overlong form, no surrogate,
/// nothing above U+10FFFF (at least 1, all of it for a whole sequence).
struct UTF8Sequence {
    size_t length;
    size_t valid;
};
UTF8Sequence utf8Sequence(std::string_view bytes);

} // namespace text
