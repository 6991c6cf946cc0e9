/*
 * Selects the SMC service through one atomic pointer, null meaning the system's; release and
 * acquire make a replacement's setup visible to other threads.
 */
#include "FanCore/Platform/SMCService.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<SMCService*> replacement{nullptr};
}

SMCService& smcService() {
    SMCService* service = replacement.load(std::memory_order_acquire);
    return service ? *service : systemSMC();
}

void useSMCService(SMCService* service) { replacement.store(service, std::memory_order_release); }

} // namespace platform
