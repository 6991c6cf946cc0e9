#pragma once

// The helper thread: decodes a block's lines on the calling thread and, for
// big blocks when the process may run on more than one processor, on one
// helper thread beside it. Relies on the line decoder (StatusLineDecoder)
// for each line and on the block reading (LineReader) for the lines.

#include "FanCore/Telemetry/DailyLog/LineReader.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"
#include "FanCore/Text/Time.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>

namespace dailylog {

// Both threads take runs of lines from the same block until none is left, so
// neither idles while the other still works; each record lands in its line's
// place, so the order stays that of the file.
class BlockDecoders {
  public:
    BlockDecoders(const StatusFields& fields, Instant start, Instant end);
    ~BlockDecoders();
    BlockDecoders(const BlockDecoders&) = delete;
    BlockDecoders& operator=(const BlockDecoders&) = delete;

    /// Starts decoding `block`, whose lines are read; on the helper if it
    /// is big enough to share.
    void start(Block& block);

    /// Decodes what is left of `block` on this thread and waits until the
    /// helper has finished its part.
    void finish(Block& block);

  private:
    // Below this a block is not worth waking the helper for.
    static constexpr size_t minShared = 256;
    // Lines taken at a time: few enough that both threads end close together.
    static constexpr size_t run = 32;

    bool startHelper();
    void serve();
    void work(Block& block, StatusLineDecoder& decoder);

    StatusLineDecoder own, helperDecoder;
    Instant from, to;
    bool twoThreads;
    std::thread helper;
    std::mutex mutex;
    std::condition_variable wake, done;
    Block* job = nullptr;
    bool helperBusy = false;
    bool stopping = false;
    std::exception_ptr failure;
};

} // namespace dailylog
