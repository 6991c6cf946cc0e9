#pragma once

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"

#include <string>

/// Where a heat test finds the fan service and keeps its own files: the
/// product's fixed paths and the user's home folder, unless a test gives its
/// own.
struct TestPlaces {
    std::string home;
    std::string statusFile = std::string(Status::path);
    std::string logDir = std::string(DailyLog::defaultDir);

    /// The home folder of the user running the program.
    static TestPlaces standard();
};
