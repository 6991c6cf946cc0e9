#pragma once

#include "FanCore/Control/Mode.h"
#include "FanCore/Telemetry/AppHeat.h"
#include "FanCore/Text/Time.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One second of the fan service: what it measured, what it decided and why
/// it may not be steering the fans. The status file and every daily-log line
/// are its JSON encoding.
struct Status {
    /// One fan as the service saw it.
    struct FanInfo {
        double rpm = 0;
        double min = 0;
        double max = 0;
        /// The steered speed; present while the fan is in manual mode.
        std::optional<double> target;

        FanInfo(double rpm_, double min_, double max_, std::optional<double> target_ = std::nullopt)
            : rpm(rpm_), min(min_), max(max_), target(target_) {}

        bool operator==(const FanInfo&) const = default;
    };

    /// The one status file of the machine.
    static constexpr std::string_view path = "/var/run/ventara.json";

    Instant time;
    std::optional<double> temp;
    double busy = 0;
    Mode mode = Mode::automatic;
    std::optional<double> target;
    bool safety = false;
    std::vector<FanInfo> fans;
    std::optional<std::string> error;
    std::optional<double> cpuTemp;
    std::optional<double> gpuTemp;
    std::optional<std::map<std::string, double>> temps;
    std::optional<double> gpu;
    std::optional<int> pressure;
    std::optional<bool> plugged;
    std::optional<std::string> label;
    std::optional<std::vector<AppHeat>> apps;
    std::optional<std::string> model;
    std::optional<std::string> readOnly;
    std::optional<std::string> note;
    /// The rule of the settings in force, as a short text ("on battery");
    /// absent when the user's own choice decides.
    std::optional<std::string> rule;

    /// The eight fields the service knows first; the other eleven are absent.
    Status(Instant time, std::optional<double> temp, double busy, Mode mode,
           std::optional<double> target, bool safety, std::vector<FanInfo> fans,
           std::optional<std::string> error = std::nullopt);

    bool operator==(const Status&) const = default;

    /// One line of JSON with sorted keys at every level and absent fields left
    /// out; empty when a number is not finite, as such a record cannot be
    /// written.
    std::string encoded() const;

    /// Replaces `file` through `file` + ".tmp" and a rename, so a
    /// reader sees the old record or the new one, never a part. The file gets
    /// mode 0644 whatever the umask. Reports nothing: on any failure, including
    /// an encoding that fails, the old file stays.
    void write(const std::string& file) const noexcept;

    /// write() of a record already encoded: `data` is encoded()'s answer,
    /// and nothing is written when it is empty.
    static void writeEncoded(const std::string& file, std::string_view data) noexcept;

    /// The record in `data`; absent when a required key (time, busy, mode,
    /// safety, fans; a fan's rpm, min, max) is missing, null or of the wrong
    /// type, when the mode is unknown or when `data` is not one JSON object.
    /// Unknown keys are ignored; an optional key that is null or holds a value
    /// of the wrong type reads as absent.
    static std::optional<Status> decode(std::string_view data);

    /// `file` decoded as by `decode`; absent when it cannot be read.
    static std::optional<Status> read(const std::string& file);
};

/// The fans' mean speed as a share of their ranges, 0 to 1 (each fan's share
/// clamped to it); absent without fans or when a fan's range is not one or its
/// speed not a number.
std::optional<double> fanShare(const std::vector<Status::FanInfo>& fans);
