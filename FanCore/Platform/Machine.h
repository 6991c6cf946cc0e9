#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Readings of the machine that only the platform can answer. Each reports a
// missing reading as absent (or as the status the Mac's own call would give),
// never as a made-up value.
namespace platform {

/// The model identifier ("Mac17,9"), the system setting hw.model; empty when
/// it cannot be read.
std::string hardwareModel();

/// Whether the process's real user is root (real user id 0).
bool realUserIsRoot();

/// The user's home folder: $HOME when set, otherwise the password database's
/// entry for the real user; empty when neither answers.
std::string homeFolder();

/// Registers for the thermal pressure notification; 0 and `*token` set on
/// success, otherwise a non-zero status.
int32_t thermalRegister(int32_t* token);

/// The notification's current state (the pressure level, 0 to 4); 0 and
/// `*state` set on success, otherwise a non-zero status.
int32_t thermalState(int32_t token, uint64_t* state);

/// "Device Utilization %" of every GPU that reports one, in device order;
/// absent when the GPU devices cannot be listed.
std::optional<std::vector<double>> gpuUtilizations();

/// The type of the power source providing power now ("AC Power", "Battery
/// Power"); absent when the platform cannot tell.
std::optional<std::string> providingPowerSource();

/// The CPU tick counters, four per CPU in the order user, system, idle, nice;
/// absent when the query fails.
std::optional<std::vector<uint32_t>> cpuTicks();

} // namespace platform
