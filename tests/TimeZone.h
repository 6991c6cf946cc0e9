#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// The local time zone set for the life of a scope, so that a test's local
// times are the same wherever it runs. Header-only, so any test target can
// use it.
namespace testing_support {

class TimeZone {
  public:
    /// `zone` in the form of TZ: "UTC0", "CET-1".
    explicit TimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) saved_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

} // namespace testing_support
