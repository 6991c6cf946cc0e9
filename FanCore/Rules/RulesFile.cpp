/*
 * Opens a settings file, hands out its rules and writes it back with new ones. The same bytes are
 * held in two forms, as validated settings for reading and as the raw JSON object for writing, so
 * a save does not carry validation's changes into the file. Failures that are detected come back
 * as text for the user.
 */
#include "FanCore/Rules/RulesFile.h"

#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Json.h"
#include "FanCore/Text/Printable.h"

#include <filesystem>

namespace {

std::string named(const std::string& path) {
    return text::printable(path, 200);
}

} // namespace

std::variant<RulesFile, std::string> RulesFile::open(const std::string& path) {
    DiskFileSystem disk;
    if (!disk.exists(path)) {
        Settings defaults;
        return RulesFile(path, *text::parseJson(defaults.encoded()), defaults);
    }
    const auto data = files::readBounded(path, maxBytes);
    if (!data) return "cannot read " + named(path);
    // Both must succeed: text can be valid JSON and still not read as settings, for example with
    // an unknown mode.
    auto settings = Settings::parse(*data);
    auto object = text::parseJson(*data);
    if (!settings || !object) return named(path) + " does not read as settings";
    // Written back whole, so nothing in it may nest deeper than the settings keep.
    if (!text::nestsWithin(*object, maxLevels))
        return named(path) + " nests too deep to be written back; edit it by hand";
    return RulesFile(path, std::move(*object), std::move(*settings));
}

const nlohmann::json& RulesFile::rules() const {
    return text::member(object_, "rules");
}

std::optional<std::string> RulesFile::save(const nlohmann::json& rules) const {
    // A copy, so the opened object stays as read and a later save starts from it again.
    nlohmann::json object = object_;
    if (rules.is_null() || (rules.is_array() && rules.empty())) {
        object.erase("rules");
    } else {
        object["rules"] = rules;
    }
    const std::string data = text::dumpJson(object, 2);
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    DiskFileSystem disk;
    std::error_code error;
    if (!folder.empty() && !disk.createDirectories(folder, error))
        return "cannot create " + named(folder) + " (" + error.message() + ")";
    if (!disk.write(path_, data, error))
        return "cannot write " + named(path_) + " (" + error.message() + ")";
    // A file that can no longer be read gives an empty optional, which also differs from the data.
    if (files::readBounded(path_, maxBytes) != data)
        return named(path_) + " changed while it was written; nothing is certain, run again";
    return std::nullopt;
}
