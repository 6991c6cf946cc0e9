/*
 * Builds the support folder paths by plain concatenation, with the tests and settings paths
 * derived from supportDir, so changing the folder name there moves both of them along.
 */
#include "FanCore/Shared/Ventara.h"

namespace Ventara {

std::string supportDir(std::string_view home) {
    return std::string(home) + "/Library/Application Support/Ventara";
}

std::string testsDir(std::string_view home) {
    return supportDir(home) + "/tests";
}

std::string settingsPath(std::string_view home) {
    return supportDir(home) + "/settings.json";
}

namespace Legacy {

std::string supportDir(std::string_view home) {
    return std::string(home) + "/Library/Application Support/tolvane";
}

} // namespace Legacy

} // namespace Ventara

std::string settingsPath(std::string_view home) {
    return Ventara::settingsPath(home);
}
