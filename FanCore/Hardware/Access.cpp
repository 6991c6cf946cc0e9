/*
 * Decides between write access and read-only by running the live Mac's values through a chain of
 * early returns. The outcome is stored as one variant holding either a profile or a reason, and
 * the accessors merely ask which one is there.
 */
#include "FanCore/Hardware/Access.h"

#include <algorithm>

Access Access::control(HardwareProfile profile) {
    return Access(std::move(profile));
}

Access Access::readOnly(std::string reason) {
    return Access(std::move(reason));
}

Access Access::decide(std::string_view model, int liveFans, std::string_view liveModeKeyCase,
                      const std::vector<HardwareProfile>& known) {
    const std::string name(model);
    // Comes before the model lookup, so a Mac without fans gets this reason even when its model is
    // unknown.
    if (liveFans < 1) return readOnly("no fans found on " + name);
    // Matches on the model alone: if a later entry has the same model and the right fan count, it
    // is still not considered.
    const auto match = std::find_if(known.begin(), known.end(),
                                    [&](const HardwareProfile& p) { return p.model == model; });
    if (match == known.end()) {
        return readOnly(name + " has no tested fan profile yet; macOS keeps the fans (run `ventara "
                               "profile` and add it)");
    }
    if (match->fans != liveFans) {
        return readOnly(name + ": profile has " + std::to_string(match->fans) +
                        " fans, this Mac reports " + std::to_string(liveFans));
    }
    if (match->modeKeyCase != liveModeKeyCase) {
        return readOnly(name + ": profile mode key F0" + match->modeKeyCase + ", this Mac uses F0" +
                        std::string(liveModeKeyCase));
    }
    // The matched entry is copied, so the result stays valid without `known`.
    return control(*match);
}

std::optional<std::string> Access::reason() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::nullopt;
}

std::optional<HardwareProfile> Access::profile() const {
    if (const auto* profile = std::get_if<HardwareProfile>(&value_)) return *profile;
    return std::nullopt;
}
