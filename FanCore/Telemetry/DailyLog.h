#pragma once

// The daily log lives in its own folder; this name stays for its callers.
#include "FanCore/Telemetry/DailyLog/DailyLog.h"
