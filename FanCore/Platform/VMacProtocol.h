#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The wire protocol between the virtual Mac (ventara-vmac) and the Linux side
// of the platform seam. Every request and reply is a fixed-size record, so
// neither side allocates per call. One stream connection carries any number
// of request/reply pairs in order; a connection that subscribed to power
// notices carries only notices from then on.
namespace vmac {

inline constexpr const char* defaultSocket = "/run/ventara-vmac.sock";

/// The socket path: $VENTARA_VMAC, or the default.
std::string socketPath();

enum class Op : uint8_t {
    smcOpen = 1,         // reply: status, arg = connection handle
    smcCall = 2,         // payload: 80-byte request; reply: status, 80-byte reply
    smcClose = 3,        // arg: handle; reply: status
    model = 4,           // reply: model text
    thermalRegister = 5, // reply: status, arg = token
    thermalState = 6,    // arg: token; reply: status, value = state
    gpu = 7,             // reply: status 0 and `length` bytes of doubles, or status 1 (no GPU devices)
    powerSource = 8,     // reply: source type text; length 0 = unknown
    subscribePower = 9,  // reply: status; then PowerNotice records until closed
    allowPowerChange = 10, // value: the notice's argument; reply: status
    control = 11,        // payload: a ctl command line; reply: status 0 or 2 and a message
    smcChannel = 12,     // reply: status, and on 0 the memory file of an SMCChannel passed
                         // with it (SCM_RIGHTS); the connection then serves only that channel
    cpuTicks = 13,       // reply: status 0 and 4 uint32 tick counters while a load script
                         // runs (user, system, idle, nice); status 1: the host's own apply
};

inline constexpr uint32_t payloadSize = 80;

/// The most connections a virtual Mac serves at a time. One more is answered
/// with a single Reply of status `overConnectionLimit` and closed, whatever it asked.
inline constexpr size_t maxConnections = 64;
inline constexpr int32_t overConnectionLimit =
    static_cast<int32_t>(0xE00002BE); // kIOReturnNoResources

struct Request {
    Op op;
    uint8_t reserved[3];
    uint32_t arg;
    uint64_t value;
    uint32_t length; // bytes used in payload
    uint8_t payload[payloadSize];
};

struct Reply {
    int32_t status;
    uint32_t arg;
    uint64_t value;
    uint32_t length; // bytes used in payload
    uint8_t payload[payloadSize];
};

/// A system power notice, pushed to subscribers as it happens.
struct PowerNotice {
    uint32_t messageType; // 0xE0000270 may sleep, 0xE0000280 will sleep, 0xE0000300 powered on
    uint32_t reserved;
    uint64_t argument;
};

inline constexpr uint32_t canSystemSleep = 0xE0000270;
inline constexpr uint32_t systemWillSleep = 0xE0000280;
inline constexpr uint32_t systemHasPoweredOn = 0xE0000300;
inline constexpr uint32_t systemPoweredOnLate = 0xE0000310;

} // namespace vmac
