#pragma once

#include "FanCore/Hardware/HardwareProfile.h"

#include <vector>

// The Macs whose fan keys have been tried and recorded.
namespace KnownHardware {

/// The tested profiles, in table order.
const std::vector<HardwareProfile>& profiles();

} // namespace KnownHardware
