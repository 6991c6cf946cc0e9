#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// The local time zone pinned for a test, so that local times and day files
// read the same on every machine. Header-only, so any test target can use it.
namespace testing_support {

/// Sets TZ to `zone` while it lives, then puts back what was there.
class LocalZone {
  public:
    /// `zone` in the form of TZ: "UTC0", "CET-1".
    explicit LocalZone(const char* zone = "UTC0") {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

} // namespace testing_support
