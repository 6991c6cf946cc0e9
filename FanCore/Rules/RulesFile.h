#pragma once

#include "FanCore/Control/Settings.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

/// A user's settings file opened to change its rules, as the command line
/// and the panel do: only the "rules" value is replaced; every other key is
/// written back as it was.
class RulesFile {
  public:
    /// The largest settings file taken as one.
    static constexpr size_t maxBytes = 1 << 20;
    /// The deepest file it writes back: the settings keep values 32 deep.
    static constexpr size_t maxLevels = 33;

    /// The file at `path`; a missing file reads as the default settings.
    /// Why not, when it cannot be read or does not read as settings.
    static std::variant<RulesFile, std::string> open(const std::string& path);

    /// The settings as the service reads them (validated).
    const Settings& settings() const { return settings_; }
    /// The "rules" value as written; null when the file has none.
    const nlohmann::json& rules() const;

    /// Writes the file with `rules` in place of its rules (an empty list or
    /// null drops the key), sorted and pretty-printed, atomically, creating
    /// its folder; then reads it back. Why not, with the reason, when any
    /// step fails.
    std::optional<std::string> save(const nlohmann::json& rules) const;

  private:
    RulesFile(std::string path, nlohmann::json object, Settings settings)
        : path_(std::move(path)), object_(std::move(object)), settings_(std::move(settings)) {}

    std::string path_;
    nlohmann::json object_;
    Settings settings_;
};
