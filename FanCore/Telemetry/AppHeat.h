#pragma once

#include <string>

/// One program's heat over an interval: its name, its average power in watts
/// and its CPU use in percent of one core (above 100 on several cores).
struct AppHeat {
    std::string name;
    double watts = 0;
    double cpu = 0;

    bool operator==(const AppHeat&) const = default;
};
