#pragma once

// What the app's tests share: a temporary home with the app's files, a
// fake pair of clocks, and a count of the atomic writes of the settings file.

#include "FanCore/Control/Settings.h"
#include "FanCore/Control/Status.h"
#include "VentaraBar/Model.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testhome {

/// A fresh home folder under /tmp, removed with its content at the end; the
/// status file sits in it too.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    Model::Files files() const;
    std::string settingsPath() const { return files().settings; }
    std::string statusPath() const { return files().status; }
    /// The daily log's folder, inside the home; missing until a test makes it.
    std::string logFolder() const { return path_ + "/log"; }

    /// Writes the settings file as another program would, and moves its
    /// modification date one second on, so that it differs from any before.
    void writeSettings(const std::string& content);
    /// The settings file's content, absent when there is none.
    std::optional<std::string> settingsFile() const;

  private:
    std::string path_;
};

/// Clocks a test moves by hand.
struct FakeClocks {
    Instant wall = text::fromEpochSeconds(1700000000);
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};

    Model::Clocks clocks() {
        return {[this] { return wall; }, [this] { return steady; }};
    }
    /// Moves both clocks on.
    void advance(std::chrono::duration<double> by) {
        wall += by;
        steady += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }
};

/// A record of a running service in `mode` made at `time`: two fans, 61.6 °C.
Status running(Instant time, Mode mode = Mode::balanced);

/// Counts the files renamed onto one path (each atomic write of it is one),
/// from its creation on. The file's folder must exist.
class WriteCounter {
  public:
    explicit WriteCounter(const std::string& file);
    ~WriteCounter();
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    /// The writes seen so far.
    int count();

  private:
    int fd_ = -1;
    std::string name_;
    int count_ = 0;
};

} // namespace testhome
