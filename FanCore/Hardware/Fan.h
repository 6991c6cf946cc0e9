#pragma once

/// One fan as read now. Speeds in rpm.
struct Fan {
    int index = 0;
    double actual = 0;
    double min = 0;
    double max = 0;
    /// The speed the fan is steered to; 0 when the target key cannot be read.
    double target = 0;
    /// The fan's mode key reads exactly 1.
    bool manual = false;

    bool operator==(const Fan&) const = default;
};
