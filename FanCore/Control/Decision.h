#pragma once

#include <optional>
#include <ostream>

/// The controller's answer for one second: steer every fan to a percentage of
/// its speed range, or leave the fans to macOS.
class Decision {
  public:
    static Decision percent(double p) { return Decision(p); }
    static Decision automatic() { return Decision(std::nullopt); }

    bool isAutomatic() const { return !percentage_; }
    /// The percentage; absent for automatic.
    std::optional<double> percentage() const { return percentage_; }

    /// Equal when both are automatic, or both percentages with equal numbers.
    bool operator==(const Decision&) const = default;

  private:
    explicit Decision(std::optional<double> p) : percentage_(p) {}

    std::optional<double> percentage_;
};

inline std::ostream& operator<<(std::ostream& out, const Decision& decision) {
    if (decision.isAutomatic()) return out << "auto";
    return out << "percent(" << *decision.percentage() << ")";
}
