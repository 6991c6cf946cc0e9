/*
 * Reads fans and chip sensors through SMC keys and switches fans between manual and automatic
 * control. Per-fan keys are built from the index and a suffix, with the mode key looked up each
 * time because its letter case varies. Temperature calls share one cached list of sensor keys and
 * drop implausible readings. setManual gains manual mode before it writes a speed, while
 * restoreAuto undoes that for each fan and carries on past refused writes.
 */
#include "FanCore/Hardware/FanController.h"

#include "FanCore/Platform/Machine.h"
#include "FanCore/Text/Number.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr double lowestPlausible = 5;
constexpr double highestPlausible = 130;
// The SMC reports the fan count as one unsigned byte.
constexpr double mostFans = 255;

bool plausible(double temp) {
    return temp > lowestPlausible && temp < highestPlausible;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

FanController::FanController() : sleeper(sleepFor) {}

std::string FanController::fanKey(int index, std::string_view suffix) {
    return "F" + std::to_string(index) + std::string(suffix);
}

bool FanController::exists(const std::string& key) {
    return smc.readIfPresent(key).has_value();
}

bool FanController::tryWriteNumber(std::string_view key, double value) {
    try {
        smc.writeNumber(key, value);
        return true;
    } catch (const SMCError&) {
        return false;
    }
}

int FanController::fanCount() {
    const auto count = smc.numberIfPresent("FNum");
    // NaN fails this test too.
    if (!count || !(*count >= 1)) return 0;
    // Limited before the conversion, because turning a double beyond the range of int into an int
    // is undefined.
    return int(std::min(*count, mostFans));
}

std::string FanController::pickModeKey(int index,
                                       const std::function<bool(const std::string&)>& exists) {
    // The upper-case form wins when both exist and is also the answer when neither does, so
    // callers always get a key to try.
    std::string upper = fanKey(index, "Md");
    if (exists(upper)) return upper;
    const std::string lower = fanKey(index, "md");
    return exists(lower) ? lower : upper;
}

std::string FanController::modeKey(int index) {
    return pickModeKey(index, [this](const std::string& key) { return exists(key); });
}

Fan FanController::fan(int index) {
    Fan fan;
    fan.index = index;
    fan.actual = smc.number(fanKey(index, "Ac"));
    fan.min = smc.number(fanKey(index, "Mn"));
    fan.max = smc.number(fanKey(index, "Mx"));
    fan.target = smc.numberIfPresent(fanKey(index, "Tg")).value_or(0);
    // An absent reading compares unequal to 1.0, so an unreadable mode counts as not manual.
    fan.manual = smc.numberIfPresent(modeKey(index)) == 1.0;
    return fan;
}

std::vector<Fan> FanController::fans() {
    const int count = fanCount();
    std::vector<Fan> result;
    result.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        result.push_back(fan(i));
    return result;
}

bool FanController::isChipKey(std::string_view key) {
    return startsWith(key, "Tp") || startsWith(key, "Te") || startsWith(key, "Tg");
}

const std::vector<std::string>& FanController::chipKeys() {
    if (!chipKeys_) {
        std::vector<std::string> found;
        for (auto& key : smc.allKeys()) {
            if (!isChipKey(key)) continue;
            const auto value = smc.readIfPresent(key);
            if (value && value->type == "flt") found.push_back(std::move(key));
        }
        // Stored only once the scan is complete, so an exception on the way leaves the cache unset
        // and the next call scans again. An empty result is kept as well.
        chipKeys_ = std::move(found);
    }
    return *chipKeys_;
}

std::optional<double> FanController::chipTemp() {
    std::optional<double> hottest;
    for (const auto& key : chipKeys()) {
        const auto temp = smc.numberIfPresent(key);
        // NaN fails the plausibility test too, so it can never become the hottest value.
        if (!temp || !plausible(*temp)) continue;
        if (!hottest || *temp > *hottest) hottest = temp;
    }
    return hottest;
}

std::optional<double> FanController::cpuTemp() {
    return chipTemp();
}

FanController::ChipTemps FanController::chipTemps() {
    ChipTemps temps;
    for (const auto& key : chipKeys()) {
        const auto temp = smc.numberIfPresent(key);
        if (!temp || !plausible(*temp)) continue;
        // Rounded before the comparison, so each group's maximum equals a value listed in `all`.
        const double value = text::rounded(*temp, 1);
        // The SMC lists its keys in order, so each lands at the end.
        temps.all.insert_or_assign(temps.all.end(), key, value);
        // Tg sensors count as GPU; the other chip keys, Tp and Te, count as CPU.
        auto& group = startsWith(key, "Tg") ? temps.gpu : temps.cpu;
        if (!group || value > *group) group = value;
    }
    return temps;
}

void FanController::setManual(int index, double rpm) {
    const std::string mode = modeKey(index);
    // A fan already in manual mode skips the mode write and the unlock, so changing its speed
    // needs only the target write at the end.
    if (smc.numberIfPresent(mode) != 1.0) {
        try {
            smc.writeNumber(mode, 1);
        } catch (const SMCError& refused) {
            // Some Macs take mode writes only while the fan test flag is set.
            if (!exists("Ftst")) throw;
            smc.writeNumber("Ftst", 1);
            // Rounded rather than truncated, since 0.1 has no exact binary form and a quotient
            // just under 100 would lose an attempt.
            const long attempts = std::lround(unlockTimeout / unlockPoll);
            // Holds the latest refusal and is cleared on success, so after the loop it tells
            // whether the mode was ever accepted.
            std::optional<SMCError> last;
            for (long attempt = 0; attempt < attempts; ++attempt) {
                try {
                    smc.writeNumber(mode, 1);
                    last.reset();
                    break;
                } catch (const SMCError& error) {
                    last = error;
                    sleeper(unlockPoll);
                }
            }
            if (last) throw *last;
        }
    }
    // Written last, once the fan is known to be manual or has accepted the mode; a failed unlock
    // throws before reaching this.
    smc.writeNumber(fanKey(index, "Tg"), rpm);
}

void FanController::restoreAuto() {
    // Tried even when the SMC has just been silent: it may be back.
    smc.askAgain();
    const int count = fanCount();
    std::vector<int> refused;
    for (int i = 0; i < count; ++i) {
        // A refusal is noted and the loop goes on, so one stubborn fan does not keep the others in
        // manual mode.
        if (!tryWriteNumber(modeKey(i), 0)) refused.push_back(i);
    }
    // Cleared after the first round of mode writes, even if some fans refused, and before the
    // second try.
    if (exists("Ftst")) tryWriteNumber("Ftst", 0);
    if (refused.empty()) return;

    // One pause serves all refused fans; it is skipped when every fan accepted at once.
    sleeper(0.5);
    for (int i : refused) {
        const std::string mode = modeKey(i);
        if (tryWriteNumber(mode, 0)) continue;
        // The write failed, yet the fan may be automatic already. An unreadable mode also ends
        // here, without a speed being written.
        if (smc.numberIfPresent(mode) != 1.0) continue;
        // Still manual: the slowest speed is the safe place to leave it.
        if (const auto minimum = smc.numberIfPresent(fanKey(i, "Mn"))) {
            tryWriteNumber(fanKey(i, "Tg"), *minimum);
        }
    }
}

HardwareProfile FanController::hardwareProfile() {
    HardwareProfile profile;
    const int count = fanCount();
    for (int i = 0; i < count; ++i) {
        // Caught per fan, so one unreadable fan does not lose the others. The ranges can then be
        // shorter than `fans`, which keeps the full count.
        try {
            const Fan read = fan(i);
            profile.fanMin.push_back(read.min);
            profile.fanMax.push_back(read.max);
        } catch (const SMCError&) {
            // A fan that cannot be read is left out of the speed ranges.
        }
    }
    profile.model = model();
    // The first fan's key stands for the whole Mac. Without fans the empty text does not end in
    // md, so the case falls back to Md.
    const std::string mode = count > 0 ? modeKey(0) : "";
    profile.modeKeyCase = mode.ends_with("md") ? "md" : "Md";
    profile.hasFtst = exists("Ftst");
    profile.fans = count;
    profile.chipKeys = int(chipKeys().size());
    return profile;
}

std::string FanController::model() {
    return platform::hardwareModel();
}
