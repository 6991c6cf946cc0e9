#pragma once

// The helper thread: reads and decodes blocks on the calling thread and,
// when the process may run on more than one processor, on one helper thread
// beside it, and hands their records over in file order. Relies on the line
// decoder (StatusLineDecoder) for each line and on the block reading
// (LineReader) for the lines.

#include "FanCore/Telemetry/DailyLog/LineReader.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"
#include "FanCore/Text/Time.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace dailylog {

// Each thread decodes the blocks it read itself, whole: a block is decoded
// where the read left it, in that processor's own cache. Blocks are read one
// at a time and in turn, so their order is the files'; the calling thread
// hands each block's records over once it and every block before it are
// decoded.
class BlockDecoders {
  public:
    BlockDecoders(LineReader& reader, const StatusFields& fields, Instant start, Instant end);
    ~BlockDecoders();
    BlockDecoders(const BlockDecoders&) = delete;
    BlockDecoders& operator=(const BlockDecoders&) = delete;

    /// Reads every block and hands the records in the window to `each`, one
    /// at a time, in file order and on this thread.
    void run(const std::function<void(const Status&)>& each);

  private:
    // Blocks read and not yet handed over: enough that neither thread waits
    // for a free one while the other decodes.
    static constexpr size_t ringSize = 4;
    // Below this many lines in a block, the helper is not worth starting
    // yet: a short file may be all there is.
    static constexpr size_t minShared = 256;

    // Whether a thread may read the next block now. Called with the mutex.
    bool mayRead() const { return !readerBusy && !readerDone && filled - delivered < ringSize; }
    // Reads the next block and decodes it; answers its number of lines, 0
    // when the files are done. Called and returns with the mutex.
    size_t takeTurn(std::unique_lock<std::mutex>& lock, StatusLineDecoder& decoder);
    void decode(Block& block, StatusLineDecoder& decoder) const;
    void startHelper();
    void serve();

    LineReader& reader;
    StatusLineDecoder own, helperDecoder;
    Instant from, to;
    bool twoThreads;
    Block blocks[ringSize];
    std::thread helper;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex. Block number n lives in blocks[n % ringSize].
    bool decoded[ringSize] = {};
    size_t filled = 0;    // blocks read so far
    size_t delivered = 0; // blocks handed over so far
    bool readerBusy = false;
    bool readerDone = false;
    bool stopping = false;
    std::exception_ptr failure;
};

} // namespace dailylog
