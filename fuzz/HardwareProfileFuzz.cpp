// Hardware profile JSON as stored or hand-edited.

#include "FanCore/Hardware/HardwareProfile.h"
#include "fuzz/Check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto profile = HardwareProfile::decode(text);
    if (!profile) return 0;

    // Its JSON object reads back as itself.
    const auto fromObject = HardwareProfile::fromJson(profile->json());
    FUZZ_CHECK(fromObject && *fromObject == *profile);

    // Its text is absent exactly when a speed is not finite, and reads back.
    const auto isFinite = [](double v) { return std::isfinite(v); };
    const bool finite = std::all_of(profile->fanMin.begin(), profile->fanMin.end(), isFinite) &&
                        std::all_of(profile->fanMax.begin(), profile->fanMax.end(), isFinite);
    const auto encoded = profile->encoded();
    FUZZ_CHECK(encoded.has_value() == finite);
    if (!encoded) return 0;
    const auto again = HardwareProfile::decode(*encoded);
    FUZZ_CHECK(again && *again == *profile);
    FUZZ_CHECK(again->encoded() == encoded);
    return 0;
}
