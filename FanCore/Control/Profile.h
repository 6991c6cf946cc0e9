#pragma once

#include "FanCore/Control/Settings.h"
#include "FanCore/Curve/Curve.h"

#include <optional>

/// What a curve mode means for the controller: its curve and the largest
/// percentage that CPU load alone may ask for.
struct Profile {
    Curve curve;
    double loadMax;

    bool operator==(const Profile&) const = default;

    /// Absent for mode auto. Mode custom whose curve text does not parse gets
    /// the default curve, like balanced.
    static std::optional<Profile> of(const Settings& settings);
};
