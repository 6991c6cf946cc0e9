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

// Readers of parsed records: each answers the value when it has the type
// asked for, and absent for any other value, null included.

/// A finite number.
std::optional<double> finiteNumber(const nlohmann::json& value);
/// A finite number with no fraction within the range of int (2 or 2.0).
std::optional<int> wholeNumber(const nlohmann::json& value);

/// The member `key` of `object`; null when it is missing or `object` is not
/// an object.
const nlohmann::json& member(const nlohmann::json& object, const char* key);
/// The member `key` read as above; absent when it is missing, null or of
/// another type.
std::optional<double> numberMember(const nlohmann::json& object, const char* key);
std::optional<int> wholeMember(const nlohmann::json& object, const char* key);
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);
std::optional<bool> booleanMember(const nlohmann::json& object, const char* key);

/// Whether `value` nests at most `levels` arrays or objects deep (a scalar
/// is 0 deep, [1] and {"a":1} are 1). Walked without recursion, so any
/// parsed value can be asked; copying, comparing or writing one recurses.
bool nestsWithin(const nlohmann::json& value, size_t levels);

/// Text as UTF-8 with invalid sequences replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8 throughout, so that validUTF8
/// would answer it unchanged.
bool isValidUTF8(std::string_view bytes);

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
