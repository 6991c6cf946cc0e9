#pragma once

#include "FanCore/Control/Mode.h"
#include "FanCore/Control/Status.h"

#include <string>

/// The two texts the menu bar shows for a status record. Pure and total.
namespace MenuText {

/// The display name: "Auto", "Quiet", "Balanced", "Performance", "MAX", "Custom".
std::string name(Mode mode);

/// The menu bar title, for example "Balanced 2.5k 62°": the mode's name (or
/// "RO" when read-only), the fastest fan in thousands of rpm and the chip
/// temperature, after "⚠︎ " while the safety rule holds the fans at full.
std::string title(const Status& status);

/// The line inside the menu that says who drives the fans and how, naming
/// the rule in force when there is one: "Mode: Quiet (on battery) · fans at 20%".
std::string modeLine(const Status& status);

} // namespace MenuText
