/*
 * Remembers between calls when each fan was first seen lagging, and turns a lag of 15 s or more
 * into a message. A single check in which the fan follows drops that time.
 */
#include "FanCore/Control/StallGuard.h"

#include "FanCore/Text/Number.h"

namespace {

/// Targets near the minimum are not judged: fans idle unreliably there.
bool notFollowing(const StallGuard::Fan& fan) {
    // With min 1000, target 3000 fails below 1000 rpm, target 1700 below 850.
    return fan.target && *fan.target > fan.min * 1.2 && fan.rpm < *fan.target * 0.5 &&
           fan.rpm < fan.min;
}

} // namespace

std::vector<std::string> StallGuard::check(const std::vector<Fan>& fans, Moment now) {
    std::vector<std::string> messages;
    for (const Fan& fan : fans) {
        if (!notFollowing(fan)) {
            since.erase(fan.index);
            continue;
        }
        // try_emplace keeps an existing start, so time counts from the first bad check, not the
        // latest.
        const Moment start = since.try_emplace(fan.index, now).first->second;
        if (secondsBetween(start, now) >= seconds) {
            messages.push_back("fan " + std::to_string(fan.index) + " not following (" +
                               text::whole(fan.rpm) + " of " + text::whole(*fan.target) +
                               " rpm for " + text::whole(seconds) + " s)");
        }
    }
    return messages;
}
