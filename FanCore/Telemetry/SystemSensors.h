#pragma once

#include <optional>
#include <string>
#include <vector>

/// GPU utilisation in percent: the busiest GPU's "Device Utilization %", a
/// negative figure counted as 0; absent when no GPU reports one.
std::optional<double> gpuBusy();

/// The same fold over recorded readings (one per reporting GPU, in device
/// order; absent when the devices could not be listed).
std::optional<double> gpuBusy(const std::optional<std::vector<double>>& utilizations);

/// True on mains power, false on any other source; absent when the platform
/// cannot tell.
std::optional<bool> pluggedIn();

/// The same test on a recorded providing source type ("AC Power").
std::optional<bool> pluggedIn(const std::optional<std::string>& sourceType);
