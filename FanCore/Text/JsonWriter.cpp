/*
 * Appends JSON text straight to a string, without building a value tree. A single flag tells
 * whether the next item needs a comma, and the methods that write an item pass through separate()
 * to use and set it. Brackets and keys are not checked, so callers must balance and order them.
 */
#include "FanCore/Text/JsonWriter.h"

#include "FanCore/Text/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace text {

void JsonWriter::separate() {
    if (needsComma_) out_.push_back(',');
    needsComma_ = true;
}

void JsonWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    // The first item inside follows the bracket directly.
    needsComma_ = false;
}

void JsonWriter::close(char bracket) {
    out_.push_back(bracket);
    // A closed container is itself a finished item, so what follows needs a comma, even after an
    // empty one.
    needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    // Written as a string, so it gets the comma before it and the escaping; clearing the flag
    // below keeps one from landing between the colon and the value.
    string(name);
    out_.push_back(':');
    needsComma_ = false;
}

void JsonWriter::number(double value) {
    separate();
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    // The library's own conversion, so that a number reads the same whether
    // a record was written here or by dumpJson.
    std::array<char, 64> buffer;
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
}

void JsonWriter::integer(long long value) {
    separate();
    // The longest long long takes 20 characters with its sign, so the conversion cannot run out of
    // room.
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonWriter::string(std::string_view value) {
    separate();
    if (!isValidUTF8(value)) {
        // Rare: the library's replacement of the bad bytes, exactly.
        out_ += dumpJson(nlohmann::json(std::string(value)));
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
            if (byte < 0x20) {
                out_ += "\\u00";
                out_.push_back(hex[byte >> 4]);
                out_.push_back(hex[byte & 0xF]);
            } else {
                out_.push_back(c);
            }
        }
    }
    out_.push_back('"');
}

std::string JsonWriter::take() {
    needsComma_ = false;
    return std::move(out_);
}

} // namespace text
