#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

/// The system's thermal pressure level, read from the platform's notification
/// "com.apple.system.thermalpressurelevel". Registers once at creation; used
/// from one thread.
class ThermalPressure {
  public:
    /// The word for each level 0 to 4.
    static constexpr std::array<std::string_view, 5> names = {"nominal", "moderate", "heavy",
                                                              "trapping", "sleeping"};
    /// The level from which pressure counts as heavy.
    static constexpr int heavy = 2;

    /// The notification calls, with the platform's status codes (0 succeeds).
    struct Source {
        std::function<int32_t(int32_t* token)> registerCheck;
        std::function<int32_t(int32_t token, uint64_t* state)> getState;
    };

    explicit ThermalPressure(Source source = defaultSource());

    /// The current level (0 nominal to 4 sleeping); absent when registration
    /// failed, the read fails, or the state is beyond any level's range.
    std::optional<int> level() const;

    int32_t token() const { return token_; }
    bool ok() const { return ok_; }

    /// The platform's notification calls.
    static Source defaultSource();

  private:
    Source source_;
    int32_t token_ = 0;
    bool ok_ = false;
};
