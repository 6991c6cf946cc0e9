#pragma once

#include <cstdint>

namespace platform {

/// The status of a call that got no answer in time (kIOReturnNotResponding).
inline constexpr int32_t notResponding = static_cast<int32_t>(0xE00002ED);

/// The SMC's user client, the one place where the platform's SMC service
/// enters. The transport layer (FanCore/SMC) moves 80-byte parameter records
/// through it and nothing else.
class SMCService {
public:
    virtual ~SMCService() = default;

    /// Opens a connection into `*connection`. Answers 0 on success, -1 when the
    /// machine has no SMC service, otherwise the platform's non-zero status.
    virtual int32_t open(uint32_t* connection) = 0;

    /// One struct-method call with selector 2: `request` and `reply` are 80
    /// bytes each. Answers 0 with `reply` filled, or the platform's non-zero
    /// status (the reply is then unspecified); `notResponding` when no answer
    /// came in time.
    virtual int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) = 0;

    /// Closes a connection opened by `open`; answers the platform's status.
    virtual int32_t close(uint32_t connection) = 0;
};

/// The platform's own SMC service: IOKit's AppleSMC on a Mac, the virtual Mac
/// elsewhere.
SMCService& systemSMC();

/// The service the transport uses: the system's, unless a test put another in
/// its place.
SMCService& smcService();

/// Puts `service` in place of the system's (tests); nullptr restores it. The
/// caller keeps `service` alive while it is in use.
void useSMCService(SMCService* service);

} // namespace platform
