/*
 * Keeps the tested hardware profiles in one static table, built on the first call and shared by
 * reference.
 */
#include "FanCore/Hardware/KnownHardware.h"

namespace KnownHardware {

const std::vector<HardwareProfile>& profiles() {
    static const std::vector<HardwareProfile> table = {
        {"Mac17,9", "md", false, 2, {2317, 2317}, {7826, 7826}, 65},
        {"Mac18,5", "md", false, 1, {1000}, {4900}, 48},
    };
    return table;
}

} // namespace KnownHardware
