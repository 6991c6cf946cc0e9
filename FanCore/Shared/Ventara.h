#pragma once

#include <string>
#include <string_view>

/// The fixed places where the programs find each other's files. The path
/// functions only join texts: `home` is used as given, never normalised.
namespace Ventara {

inline constexpr std::string_view name = "Ventara";
inline constexpr std::string_view label = "com.corvenal.ventara";
inline constexpr std::string_view statusPath = "/var/run/ventara.json";
inline constexpr std::string_view logDir = "/var/log/ventara";

/// home + "/Library/Application Support/Ventara"
std::string supportDir(std::string_view home);
/// The heat-test results folder inside supportDir.
std::string testsDir(std::string_view home);
/// The settings file inside supportDir.
std::string settingsPath(std::string_view home);

/// The earlier release, named tolvane.
namespace Legacy {

inline constexpr std::string_view label = "com.corvenal.tolvane";
/// home + "/Library/Application Support/tolvane"
std::string supportDir(std::string_view home);

} // namespace Legacy

} // namespace Ventara

/// The user's settings file; the same text as Ventara::settingsPath.
std::string settingsPath(std::string_view home);
