#pragma once

#include "FanCore/Control/Settings.h"
#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Time.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

/// What the menu bar app knows: the fan service's last status record and the
/// user's settings. It never talks to the service: it reads the status file
/// the service rewrites every second and reads and writes the settings file
/// the service follows. Free of any GUI toolkit; the app's timer calls tick()
/// every 2 seconds on the main thread, and the panel edits the settings and
/// calls save().
class Model {
  public:
    struct Files {
        /// The user's settings file.
        std::string settings;
        /// The fan service's status file.
        std::string status;
        /// The folder of the fan service's daily log.
        std::string log = std::string(DailyLog::defaultDir);
    };

    /// The clocks the model reads: the wall clock dates status records, the
    /// monotonic one tells a record that has stopped changing.
    struct Clocks {
        std::function<Instant()> wall = text::now;
        std::function<std::chrono::steady_clock::time_point()> steady =
            std::chrono::steady_clock::now;
    };

    /// A status record is fresh for this long.
    static constexpr std::chrono::seconds freshFor{10};
    /// Files larger than this are taken as unreadable.
    static constexpr std::size_t maxFileBytes = 1 << 20;

    /// The files of the user whose home folder is `home`.
    static Files filesFor(const std::string& home);

    /// Starts with the default settings, puts back what a heat test that
    /// died left behind, takes in the settings file, then reads the status
    /// file.
    Model(Files files, Clocks clocks);
    /// The same on the system's clocks.
    explicit Model(Files files);

    /// Called after every change of the status or the settings, so that the
    /// views recompute the title and the panel.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

    /// One refresh: the status file read again (absent when it is missing or
    /// unreadable), what a heat test that died left behind put back, then
    /// reloadSettings(). Notifies even when nothing changed, so that the
    /// title follows the clock.
    void tick();

    /// Takes in the settings file when its modification date differs from
    /// the one last read or written. A file that does not read as settings
    /// leaves the settings as they are until its date changes again.
    void reloadSettings();

    /// Applies a change to the settings in memory (nothing is written).
    void edit(const std::function<void(Settings&)>& change);

    /// Validates the settings and drops any heat-test label, then writes them
    /// atomically to the settings file, creating its folder, unless the file
    /// already holds exactly these bytes. A choice that is already shown is
    /// thus still written when the file says something else (a curve the
    /// service refuses, text it cannot read, a test's label) or is missing.
    /// A failure keeps the settings in memory as chosen and is told by
    /// saveFailure().
    void save();

    const std::optional<Status>& status() const { return status_; }
    const Settings& settings() const { return settings_; }
    const std::string& settingsPath() const { return files_.settings; }
    const std::string& logFolder() const { return files_.log; }
    /// The wall clock the model dates records by.
    Instant now() const { return clocks_.wall(); }

    /// Why the settings chosen could not be saved, in the user's words:
    /// "cannot save your settings: " and the system's reason. Absent once a
    /// save succeeds, or when a settings file written by another program
    /// replaces the choice that was not saved.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }

    /// Whether the service runs: the status record is under 10 s old (a date
    /// ahead of the clock counts as fresh), and the record changed within the
    /// last 10 s of the monotonic clock, so that a service that stopped is
    /// not taken as running when the clock was set back.
    bool daemonAlive() const;

    /// The menu bar title: the status's title while the service runs,
    /// otherwise "Ventara –".
    std::string title() const;

    /// The line that says the model put back settings a heat test that died
    /// left behind (or could not), for the panel; absent until it did.
    const std::optional<std::string>& notice() const { return notice_; }

  private:
    using Stamp = std::optional<std::filesystem::file_time_type>;

    Stamp modificationDate() const;
    /// Writes `data` to the settings file; why it failed, absent when it did not.
    std::optional<std::string> write(const std::string& data) const;
    /// reloadSettings without the notice; whether the settings changed.
    bool takeSettingsFile();
    void readStatus();
    /// Puts back what a heat test that died left beside the settings file
    /// (HeatTestLoan::recover), before the file is read.
    void recoverLeftCopy();
    void changed();

    Files files_;
    Clocks clocks_;
    std::optional<Status> status_;
    Settings settings_;
    Stamp stamp_;
    std::optional<std::string> saveFailure_;
    /// The date of the last status record read, and when it was first read
    /// on the monotonic clock.
    std::optional<Instant> seenTime_;
    std::chrono::steady_clock::time_point seenAt_{};
    std::function<void()> observer_;
    std::optional<std::string> notice_;
};
