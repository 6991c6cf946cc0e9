#include "FanCore/Text/Printable.h"

#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

namespace text {

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto [length, valid] = utf8Sequence(bytes.substr(i));
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (valid != length) {
            out += "\xEF\xBF\xBD";
        } else if (lead < 0x20 || lead == 0x7F) {
            out += format("\\x%02X", lead);
        } else if (lead == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            out += format("\\u%04X", static_cast<unsigned char>(bytes[i + 1]));
        } else {
            out.append(bytes.substr(i, length));
        }
        i += valid;
    }
    return out;
}

std::string markdownCell(std::string_view bytes) {
    std::string out;
    for (char c : printable(bytes)) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

} // namespace text
