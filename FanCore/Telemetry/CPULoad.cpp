/*
 * Turns running tick counters into a busy percentage by comparing each successful query with the
 * one before. The constructor's sample sets the first base, and later calls replace it.
 */
#include "FanCore/Telemetry/CPULoad.h"

#include "FanCore/Platform/Machine.h"

CPULoad::CPULoad(TickSource source) : source_(std::move(source)) {
    sample();
}

CPULoad::TickSource CPULoad::defaultSource() {
    return platform::cpuTicks;
}

double CPULoad::sample() {
    // An empty source counts as a failed query instead of throwing when called.
    std::optional<std::vector<uint32_t>> now = source_ ? source_() : std::nullopt;
    if (!now) return 0;
    double result = 0;
    // Equal sizes keep the index into the old counters in bounds.
    if (last_ && last_->size() == now->size()) {
        const std::vector<uint32_t>& old = *last_;
        const size_t cpus = now->size() / 4;
        uint64_t total = 0, busy = 0;
        for (size_t cpu = 0; cpu < cpus; ++cpu) {
            for (size_t state = 0; state < 4; ++state) {
                const size_t i = cpu * 4 + state;
                // Unsigned subtraction is modulo 2^32, so a counter that
                // wrapped still gives its true increase.
                const uint32_t delta = (*now)[i] - old[i];
                total += delta;
                if (state != 2) busy += delta; // 2 is idle
            }
        }
        // Two queries within one tick can leave total at 0, which must not divide.
        if (total > 0) result = static_cast<double>(busy) * 100 / static_cast<double>(total);
    }
    last_ = std::move(now);
    return result;
}
