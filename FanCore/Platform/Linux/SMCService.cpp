/*
 * Passes SMC calls on to the virtual Mac through the one shared client: open and close as a
 * request and its reply, call through smcCall. The connection that open yields is what call and
 * close hand back.
 */
#include "FanCore/Platform/SMCService.h"

#include "FanCore/Platform/Linux/VMacClient.h"

#include <cstring>

namespace platform {

namespace {

// The virtual Mac's SMC, reached over its socket.
class VirtualSMC final : public SMCService {
  public:
    int32_t open(uint32_t* connection) override {
        vmac::Request request{};
        request.op = vmac::Op::smcOpen;
        vmac::Reply reply{};
        // No virtual Mac is a machine without the SMC service.
        if (!vmac::Client::shared().exchange(request, reply)) return -1;
        // On a failed open the caller's connection keeps its old value.
        if (reply.status == 0) *connection = reply.arg;
        return reply.status;
    }

    int32_t call(uint32_t connection, const uint8_t* in, uint8_t* out) override {
        int32_t status = 0;
        // A call that did not get through gives notResponding, otherwise the reported status is
        // returned.
        if (!vmac::Client::shared().smcCall(connection, in, out, status)) return notResponding;
        return status;
    }

    int32_t close(uint32_t connection) override {
        vmac::Request request{};
        request.op = vmac::Op::smcClose;
        request.arg = connection;
        vmac::Reply reply{};
        if (!vmac::Client::shared().exchange(request, reply)) return notResponding;
        return reply.status;
    }
};

} // namespace

SMCService& systemSMC() {
    static VirtualSMC service;
    return service;
}

} // namespace platform
