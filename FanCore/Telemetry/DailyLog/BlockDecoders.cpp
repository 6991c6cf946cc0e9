/*
 * Reads and decodes a ring of blocks on the calling thread and, once a block proves large enough,
 * on a second thread beside it. Both go through takeTurn, which reads block number `filled`
 * outside the mutex with readerBusy set, then decodes it while the other thread may read. Only run
 * delivers, strictly by block number, so records keep file order whichever thread decoded them. An
 * exception on the helper is kept in `failure` and rethrown by run; one on the calling thread
 * unwinds into the destructor, which stops and joins the helper.
 */
#include "FanCore/Telemetry/DailyLog/BlockDecoders.h"

#include "FanCore/Platform/Threads.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace dailylog {

BlockDecoders::BlockDecoders(LineReader& reader_, const StatusFields& fields, Instant start,
                             Instant end)
    : reader(reader_), own(fields), helperDecoder(fields), from(start), to(end),
      twoThreads(platform::activeProcessors() > 1) {}

BlockDecoders::~BlockDecoders() {
    if (!helper.joinable()) return;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    helper.join();
}

void BlockDecoders::run(const std::function<void(const Status&)>& each) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
        const size_t oldest = delivered % ringSize;
        if (delivered < filled && decoded[oldest]) {
            lock.unlock();
            // The callback runs without the mutex so that the helper can go on. The slot is not
            // refilled meanwhile, as `delivered` still counts this block as outstanding.
            blocks[oldest].deliver(each);
            lock.lock();
            decoded[oldest] = false;
            ++delivered;
            changed.notify_all(); // a block is free for the helper
        } else if (readerDone && delivered == filled) {
            return;
        } else if (mayRead()) {
            const size_t lines = takeTurn(lock, own);
            if (lines >= minShared && twoThreads && !helper.joinable()) startHelper();
        } else {
            changed.wait(lock);
        }
    }
}

size_t BlockDecoders::takeTurn(std::unique_lock<std::mutex>& lock, StatusLineDecoder& decoder) {
    const size_t number = filled;
    Block& block = blocks[number % ringSize];
    readerBusy = true;
    lock.unlock();
    bool more = false;
    try {
        more = reader.next(block);
    } catch (...) {
        // The lock stays held until serve has stored the exception, so run cannot see the reader
        // free before it sees the failure.
        lock.lock();
        readerBusy = false;
        throw;
    }
    lock.lock();
    readerBusy = false;
    if (!more) {
        readerDone = true;
        changed.notify_all();
        return 0;
    }
    // Counted before it is decoded, so the other thread can read the next block; run still waits
    // for this one's decoded flag.
    filled = number + 1;
    changed.notify_all(); // the reader is free for the other thread
    lock.unlock();
    try {
        decode(block, decoder);
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    decoded[number % ringSize] = true;
    changed.notify_all();
    return block.lines.size();
}

void BlockDecoders::decode(Block& block, StatusLineDecoder& decoder) const {
    const size_t count = block.lines.size();
    // Records are kept from block to block and only added to, so a smaller block leaves surplus
    // ones unused.
    while (block.records.size() < count) {
        block.records.emplace_back(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false,
                                   std::vector<Status::FanInfo>{});
    }
    block.taken.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const LineSpan& line = block.lines[i];
        Status& record = block.records[i];
        block.taken[i] = decoder.decodeInPlace(line.start, line.length, line.capacity, record) &&
                         record.time >= from && record.time <= to;
    }
}

void BlockDecoders::startHelper() {
    try {
        helper = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        twoThreads = false; // no thread to be had: all on this one
    }
}

void BlockDecoders::serve() {
    std::unique_lock lock(mutex);
    try {
        for (;;) {
            changed.wait(lock, [&] { return stopping || failure || readerDone || mayRead(); });
            if (stopping || failure || readerDone) return;
            takeTurn(lock, helperDecoder);
        }
    } catch (...) {
        failure = std::current_exception();
        changed.notify_all();
    }
}

} // namespace dailylog
