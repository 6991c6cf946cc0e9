/*
 * Runs integer or memory work on a set of threads and counts the units they finish. The
 * constructor fixes the thread count and makes one counter per thread; start() hands each thread
 * the shared stop flag and its own counter, and stop() raises the flag and joins them. Relaxed
 * atomics are enough because the flag and counters publish no other data. live_ has no lock, so
 * start() and stop() must not overlap.
 */
#include "ventara/HeatTest/Workload.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Each counter has one writer, its worker: a plain load and store add 1
// without the locked read-modify-write that fetch_add would cost.
inline void addOne(std::atomic<uint64_t>* count) {
    count->store(count->load(relaxed) + 1, relaxed);
}

} // namespace

void fc_work_cpu(const std::atomic<int32_t>* stop, std::atomic<uint64_t>* count) {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(count)) ^ 0x0139408DCBBF7A44u;
    if (stop->load(relaxed) == 0) {
        do {
            for (int round = 0; round < 4096; ++round) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                x *= 0x9E3779B97F4A7C15u;
            }
            addOne(count);
        } while (stop->load(relaxed) == 0);
    }
    // The chain's result decides something, so no compiler may drop the rounds.
    if (x == 42) addOne(count);
}

void fc_work_mem(const std::atomic<int32_t>* stop, std::atomic<uint64_t>* count) {
    constexpr uint64_t elements = 8'388'608; // 64 MiB
    auto* buffer = static_cast<uint64_t*>(std::calloc(elements, sizeof(uint64_t)));
    if (!buffer) return;
    uint64_t index = 0;
    if (stop->load(relaxed) == 0) {
        do {
            for (int update = 0; update < 16'384; ++update) {
                buffer[index] += index;
                // The mask wraps because elements is a power of two: 8,388,600 + 8 gives 0. One
                // pass covers 16,384 x 64 bytes = 1 MiB, and index carries over, so 64 passes go
                // round the buffer.
                index = (index + 8) & (elements - 1);
            }
            addOne(count);
        } while (stop->load(relaxed) == 0);
    }
    std::free(buffer);
}

int Workload::threadsFor(std::string_view kind, int processors) {
    processors = std::max(processors, 1);
    if (kind == "half" || kind == "mem") return std::max(processors / 2, 1);
    return processors;
}

// Members initialise in declaration order, so threadsFor reads the member kind; kind_ has already
// been moved from.
Workload::Workload(std::string kind_, int processors)
    : kind(std::move(kind_)), threads(threadsFor(kind, processors)),
      slots_(std::make_unique<CounterSlot[]>(static_cast<size_t>(threads))) {}

Workload::~Workload() {
    stop();
}

void Workload::start() {
    if (!live_.empty()) return;
    stop_.value.store(0, relaxed);
    const auto work = kind == "mem" ? fc_work_mem : fc_work_cpu;
    live_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        try {
            live_.emplace_back([work, flag = &stop_.value, counter = &slots_[i].value] {
                platform::setWorkerPriority();
                work(flag, counter);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
}

void Workload::stop() {
    // The flag must be up before the joins, or they would wait without end. With no workers, a
    // repeated stop() joins nothing.
    stop_.value.store(1, relaxed);
    for (std::thread& worker : live_)
        worker.join();
    live_.clear();
}

uint64_t Workload::total() const {
    uint64_t sum = 0;
    for (int i = 0; i < threads; ++i)
        sum += count(i).load(relaxed);
    return sum;
}
