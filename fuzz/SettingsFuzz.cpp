// Settings file content as an ordinary user may write it.

#include "FanCore/Control/Settings.h"
#include "fuzz/Check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto noted = Settings::parseNoted(text);
    const auto plain = Settings::parse(text);
    FUZZ_CHECK(noted.has_value() == plain.has_value());
    if (!noted) return 0;
    const Settings& settings = noted->settings;
    FUZZ_CHECK(*plain == settings);

    // What parseNoted answers is already safe to follow.
    FUZZ_CHECK(settings.validated() == settings);
    FUZZ_CHECK(std::isfinite(settings.floor) && settings.floor >= 0 && settings.floor <= 100);
    if (settings.mode == Mode::custom) FUZZ_CHECK(Curve::tryParse(settings.customCurve));
    // A note tells of a custom curve that could not be followed.
    if (noted->note) {
        FUZZ_CHECK(settings.mode == Mode::balanced && !Curve::tryParse(settings.customCurve));
        FUZZ_CHECK(*noted->note ==
                   "custom curve \"" + settings.customCurve + "\" is invalid; running balanced");
    }

    // Written back, it reads as itself, with nothing to note.
    const std::string encoded = settings.encoded();
    FUZZ_CHECK(!encoded.empty());
    const auto again = Settings::parseNoted(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->settings == settings);
    FUZZ_CHECK(!again->note);
    FUZZ_CHECK(again->settings.encoded() == encoded);
    return 0;
}
