#pragma once

#include "FanCore/Hardware/HardwareProfile.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

/// Whether the system may write fan settings on this Mac: `control` with the
/// matching tested profile, or `readOnly` with a one-line reason shown to the
/// user and written to the status file.
class Access {
  public:
    static Access control(HardwareProfile profile);
    static Access readOnly(std::string reason);

    /// Compares the live Mac with the tested profiles; the first rule that
    /// applies answers: no fans, no profile for the model (first match in
    /// table order), another fan count, another mode key case, else control.
    static Access decide(std::string_view model, int liveFans, std::string_view liveModeKeyCase,
                         const std::vector<HardwareProfile>& known);

    /// The reason of readOnly; absent for control.
    std::optional<std::string> reason() const;
    bool canWrite() const { return std::holds_alternative<HardwareProfile>(value_); }
    /// The tested profile of control; absent for readOnly.
    std::optional<HardwareProfile> profile() const;

    bool operator==(const Access&) const = default;

  private:
    explicit Access(std::variant<HardwareProfile, std::string> value) : value_(std::move(value)) {}

    std::variant<HardwareProfile, std::string> value_;
};
