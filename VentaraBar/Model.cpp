/*
 * Keeps an in-memory status record and settings in step with two files on disk. Construction and
 * tick() run the same three steps, in which recoverLeftCopy() has to come before
 * takeSettingsFile(): it may replace the settings file and clear stamp_, and the read that follows
 * depends on both. stamp_ is shared by reading and saving, so a date that save() recorded is not
 * taken for another program's edit.
 */
#include "VentaraBar/Model.h"

#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Shared/MenuText.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"

#include <system_error>
#include <utility>

Model::Files Model::filesFor(const std::string& home) {
    return {Ventara::settingsPath(home), std::string(Ventara::statusPath),
            std::string(DailyLog::defaultDir)};
}

Model::Model(Files files) : Model(std::move(files), Clocks{}) {}

Model::Model(Files files, Clocks clocks) : files_(std::move(files)), clocks_(std::move(clocks)) {
    recoverLeftCopy();
    takeSettingsFile();
    readStatus();
}

void Model::tick() {
    readStatus();
    recoverLeftCopy();
    takeSettingsFile();
    changed();
}

void Model::reloadSettings() {
    if (takeSettingsFile()) changed();
}

bool Model::takeSettingsFile() {
    const Stamp date = modificationDate();
    // With no settings file both sides are absent and compare equal, so the defaults or an unsaved
    // choice stay.
    if (date == stamp_) return false;
    // Stamped before the read: a bad file is not parsed again on each tick, and a write that lands
    // after this point brings a newer date for the next one.
    stamp_ = date;
    const auto data = files::readBounded(files_.settings, maxFileBytes);
    if (!data) return false;
    auto parsed = Settings::parse(*data);
    if (!parsed) return false;
    settings_ = std::move(*parsed);
    // What could not be saved has given way to the file's settings.
    saveFailure_.reset();
    return true;
}

void Model::edit(const std::function<void(Settings&)>& change) {
    change(settings_);
    changed();
}

void Model::save() {
    settings_ = settings_.validated();
    settings_.label.reset();
    const std::string data = settings_.encoded();
    // The file is read only up to the size of what would replace it.
    if (files::readBounded(files_.settings, data.size()) == data) {
        saveFailure_.reset();
    } else {
        saveFailure_ = write(data);
    }
    // Done after a failed write too, so that the next tick does not replace the unsaved choice
    // with what is on disk.
    stamp_ = modificationDate();
    changed();
}

std::optional<std::string> Model::write(const std::string& data) const {
    DiskFileSystem disk;
    std::error_code error;
    const std::string folder = std::filesystem::path(files_.settings).parent_path().string();
    // The write is skipped when the folder step fails, so error still tells that step's reason.
    if (disk.createDirectories(folder, error) && disk.write(files_.settings, data, error)) {
        return std::nullopt;
    }
    return "cannot save your settings: " + error.message();
}

bool Model::daemonAlive() const {
    if (!status_) return false;
    const auto age = clocks_.wall() - status_->time;
    // A record 9.9 s old goes on to the second check; one of exactly 10 s is stale.
    if (age >= freshFor) return false;
    return clocks_.steady() - seenAt_ < freshFor;
}

std::string Model::title() const {
    if (daemonAlive()) return MenuText::title(*status_);
    return std::string(Ventara::name) + " \u2013";
}

Model::Stamp Model::modificationDate() const {
    std::error_code error;
    const auto date = std::filesystem::last_write_time(files_.settings, error);
    if (error) return std::nullopt;
    return date;
}

void Model::readStatus() {
    std::optional<Status> next;
    if (const auto data = files::readBounded(files_.status, maxFileBytes)) {
        next = Status::decode(*data);
    }
    // A record the service has not replaced keeps the moment it was first seen.
    if (next && next->time != seenTime_) {
        seenTime_ = next->time;
        seenAt_ = clocks_.steady();
    }
    status_ = std::move(next);
}

void Model::recoverLeftCopy() {
    auto recovery = HeatTestLoan::recover(files_.settings);
    if (!recovery) return;
    notice_ = std::move(recovery->message);
    // The copy came back with its own, older date: read it whatever that is.
    if (!recovery->failed) stamp_.reset();
}

void Model::changed() {
    if (observer_) observer_();
}
