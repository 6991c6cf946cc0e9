#include "FanCore/Telemetry/DailyLog/BlockDecoders.h"

#include "FanCore/Platform/Threads.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace dailylog {

BlockDecoders::BlockDecoders(const StatusFields& fields, Instant start, Instant end)
    : own(fields), helperDecoder(fields), from(start), to(end),
      twoThreads(platform::activeProcessors() > 1) {}

BlockDecoders::~BlockDecoders() {
    if (!helper.joinable()) return;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    helper.join();
}

void BlockDecoders::start(Block& block) {
    const size_t count = block.lines.size();
    while (block.records.size() < count) {
        block.records.emplace_back(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false,
                                   std::vector<Status::FanInfo>{});
    }
    block.taken.assign(count, 0);
    block.next.store(0, std::memory_order_relaxed);
    if (!twoThreads || count < minShared || !startHelper()) return;
    {
        const std::lock_guard lock(mutex);
        job = &block;
        helperBusy = true;
    }
    wake.notify_one();
}

void BlockDecoders::finish(Block& block) {
    work(block, own);
    if (!helper.joinable()) return;
    std::unique_lock lock(mutex);
    if (job == &block) {
        // The helper never got to it (a busy machine): nothing to wait for.
        job = nullptr;
        helperBusy = false;
        return;
    }
    done.wait(lock, [&] { return !helperBusy; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

bool BlockDecoders::startHelper() {
    if (helper.joinable()) return true;
    try {
        helper = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        twoThreads = false; // no thread to be had: all on this one
    }
    return helper.joinable();
}

void BlockDecoders::serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || job; });
        if (stopping) return;
        Block& block = *std::exchange(job, nullptr);
        lock.unlock();
        try {
            work(block, helperDecoder);
        } catch (...) {
            lock.lock();
            failure = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        helperBusy = false;
        done.notify_one();
    }
}

void BlockDecoders::work(Block& block, StatusLineDecoder& decoder) {
    const size_t count = block.lines.size();
    for (;;) {
        const size_t first = block.next.fetch_add(run, std::memory_order_relaxed);
        if (first >= count) return;
        const size_t last = std::min(first + run, count);
        for (size_t i = first; i < last; ++i) {
            const LineSpan& line = block.lines[i];
            Status& record = block.records[i];
            block.taken[i] =
                decoder.decodeInPlace(line.start, line.length, line.capacity, record) &&
                record.time >= from && record.time <= to;
        }
    }
}

} // namespace dailylog
