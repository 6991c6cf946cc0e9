// Numbers typed on the command line.

#include "FanCore/Text/Number.h"
#include "fuzz/Check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool same(double a, double b) {
    return a == b ? std::signbit(a) == std::signbit(b) : std::isnan(a) && std::isnan(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = text::number(text);

    // strtod in the C locale over the whole text, no blanks around it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double expected = strtod_l(text.c_str(), &end, c);
    const bool whole = !text.empty() && !blank(text.front()) && !blank(text.back()) &&
                       end == text.c_str() + text.size();
    FUZZ_CHECK(value.has_value() == whole);
    if (!value) return 0;
    FUZZ_CHECK(same(*value, expected));

    // Its shortest text reads back as the same number.
    const auto back = text::number(text::shortest(*value));
    FUZZ_CHECK(back && same(*back, *value));
    return 0;
}
