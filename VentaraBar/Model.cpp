#include "VentaraBar/Model.h"

#include "FanCore/Shared/FileSystem.h"
#include "FanCore/Shared/HeatTestLoan.h"
#include "FanCore/Shared/MenuText.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Files.h"

#include <system_error>
#include <utility>

Model::Files Model::filesFor(const std::string& home) {
    return {Ventara::settingsPath(home), std::string(Ventara::statusPath)};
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
    if (date == stamp_) return false;
    stamp_ = date;
    const auto data = files::readBounded(files_.settings, maxFileBytes);
    if (!data) return false;
    auto parsed = Settings::parse(*data);
    if (!parsed) return false;
    settings_ = std::move(*parsed);
    return true;
}

void Model::edit(const std::function<void(Settings&)>& change) {
    change(settings_);
    changed();
}

void Model::save() {
    settings_ = settings_.validated();
    settings_.label.reset();
    DiskFileSystem disk;
    disk.createDirectories(std::filesystem::path(files_.settings).parent_path().string());
    const std::string data = settings_.encoded();
    if (!data.empty()) disk.write(files_.settings, data);
    stamp_ = modificationDate();
    changed();
}

bool Model::daemonAlive() const {
    if (!status_) return false;
    const auto age = clocks_.wall() - status_->time;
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
