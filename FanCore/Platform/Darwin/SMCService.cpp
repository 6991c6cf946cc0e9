/*
 * Opens, calls and closes a connection to the AppleSMC driver through IOKit, passing its status
 * codes back to the caller; systemSMC hands out the one shared object, which itself keeps no
 * connection.
 */
#include "FanCore/Platform/SMCService.h"

#include <IOKit/IOKitLib.h>
#include <mach/mach.h>

namespace platform {

namespace {

// AppleSMC's user client; selector 2 moves one 80-byte parameter record.
class AppleSMC final : public SMCService {
  public:
    int32_t open(uint32_t* connection) override {
        // IOServiceGetMatchingService consumes the matching dictionary.
        const io_service_t service =
            IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
        // Not a status from IOKit: no matching service was found.
        if (service == IO_OBJECT_NULL) return -1;
        io_connect_t handle = IO_OBJECT_NULL;
        const kern_return_t status = IOServiceOpen(service, mach_task_self(), 0, &handle);
        // The open connection does not depend on this reference, so it goes on failure too.
        IOObjectRelease(service);
        if (status == KERN_SUCCESS) *connection = handle;
        return status;
    }

    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override {
        size_t replySize = 80;
        return IOConnectCallStructMethod(connection, 2, request, 80, reply, &replySize);
    }

    int32_t close(uint32_t connection) override { return IOServiceClose(connection); }
};

} // namespace

SMCService& systemSMC() {
    static AppleSMC service;
    return service;
}

} // namespace platform
