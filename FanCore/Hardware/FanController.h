#pragma once

#include "FanCore/Hardware/Fan.h"
#include "FanCore/Hardware/HardwareProfile.h"
#include "FanCore/SMC/SMC.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// This Mac's fans and chip temperatures over the process's one SMC. Fan state
/// lives in the SMC and is read back every time; the controller keeps only
/// the chip sensor keys, found on first use. It takes no lock itself: callers
/// on several threads hold `lock` around each sequence of calls.
class FanController {
  public:
    /// Seconds the unlock of setManual keeps retrying, and the pause between
    /// attempts: 100 attempts, 0.1 s apart.
    static constexpr double unlockTimeout = 10;
    static constexpr double unlockPoll = 0.1;

    /// Every chip sensor's plausible reading rounded to 0.1 °C, and the
    /// hottest of the CPU-side and of the GPU-side ("Tg") sensors.
    struct ChipTemps {
        std::map<std::string, double> all;
        std::optional<double> cpu;
        std::optional<double> gpu;

        bool operator==(const ChipTemps&) const = default;
    };

    /// Opens the SMC; throws SMCError::open when it cannot.
    FanController();
    /// Leaves the fans as they are: callers hand them back first.
    ~FanController() = default;
    FanController(const FanController&) = delete;
    FanController& operator=(const FanController&) = delete;

    SMC smc;
    /// Serialises sequences of calls between threads; never taken here.
    std::mutex lock;
    /// Waits the given seconds between unlock attempts and before the second
    /// try of restoreAuto; tests put a recorder in place of the real sleep.
    std::function<void(double seconds)> sleeper;

    /// "FNum"; 0 when it cannot be read (or is not a count).
    int fanCount();
    /// F<i>Md, or F<i>md on Macs that have only the lower-case form.
    std::string modeKey(int index);
    /// F<i>md when F<i>Md does not exist and F<i>md does; F<i>Md otherwise.
    static std::string pickModeKey(int index,
                                   const std::function<bool(const std::string&)>& exists);

    /// Fan `index` now; fails with the first SMCError of its actual, minimum
    /// or maximum speed. An unreadable target is 0, an unreadable mode not
    /// manual.
    Fan fan(int index);
    /// Every fan in order; the first failing fan fails the whole call. Empty
    /// when "FNum" cannot be read.
    std::vector<Fan> fans();

    /// The hottest plausible chip reading (strictly between 5 and 130 °C),
    /// unrounded; absent when there is none.
    std::optional<double> chipTemp();
    /// The same as chipTemp().
    std::optional<double> cpuTemp();
    ChipTemps chipTemps();
    /// Keys of the chip temperature sensors: "Tp", "Te" and "Tg" keys.
    static bool isChipKey(std::string_view key);
    /// The chip sensor keys in index order, discovered on first use and then
    /// kept: chip keys that read as type "flt".
    const std::vector<std::string>& chipKeys();

    /// Puts fan `index` into manual mode and steers it to `rpm` (written
    /// unchanged). When the mode write is refused and the Mac has "Ftst", sets
    /// it and retries the mode write up to 100 times, 0.1 s apart. Throws the
    /// SMCError that stopped it.
    void setManual(int index, double rpm);
    /// Gives every fan back to automatic control and clears "Ftst". A fan
    /// that refuses is tried once more after 0.5 s; one still manual then is
    /// parked at its minimum speed. Asks the SMC even when it has just been
    /// silent. Never fails.
    void restoreAuto();

    /// The live Mac's fan hardware; never fails.
    HardwareProfile hardwareProfile();
    /// The model identifier ("Mac17,9"); empty when it cannot be read.
    static std::string model();

  private:
    static std::string fanKey(int index, std::string_view suffix);
    bool exists(const std::string& key);
    bool tryWriteNumber(std::string_view key, double value);

    std::optional<std::vector<std::string>> chipKeys_;
};
