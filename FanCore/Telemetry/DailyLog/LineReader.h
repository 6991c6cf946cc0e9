#pragma once

// The block reading: the non-empty lines of the day files, a megabyte at a
// time, each line with the padding a decoder may read past its end.
// Relies on the decoders of a block (BlockDecoders) to fill its records.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dailylog {

// A line in a block's buffer, with the readable bytes from its start.
struct LineSpan {
    const char* start;
    size_t length;
    size_t capacity;
};

// The whole lines of one read from a file, and their records once decoded.
struct Block {
    /// The most a read takes unless a line is longer: small enough that the
    /// block stays in a processor's own cache between the read that fills it
    /// and the decoding that reads it.
    static constexpr size_t readSize = size_t{1} << 20;
    /// The least a buffer holds, so that a file that grows while it is read
    /// is not read in slivers.
    static constexpr size_t minimumSize = size_t{64} << 10;

    // Allocated by the reader to fit the file, and left uninitialised.
    std::unique_ptr<char[]> buffer;
    size_t bytes = 0;
    std::vector<LineSpan> lines;
    std::vector<Status> records;
    // Per line: whether it decoded and falls in the window.
    std::vector<unsigned char> taken;

    char* data() { return buffer.get(); }
    size_t size() const { return bytes; }
    /// Grows the buffer, keeping its first `kept` bytes.
    void grow(size_t size, size_t kept) {
        std::unique_ptr<char[]> larger(new char[size + StatusLineDecoder::padding]);
        if (kept > 0) std::memcpy(larger.get(), buffer.get(), kept);
        buffer = std::move(larger);
        bytes = size;
    }
    void add(size_t from, size_t to) {
        lines.push_back(
            {buffer.get() + from, to - from, bytes + StatusLineDecoder::padding - from});
    }

    void deliver(const std::function<void(const Status&)>& each) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (taken[i]) each(records[i]);
        }
    }
};

// Reads the non-empty lines of a list of files into blocks, in file order.
// The unfinished line at the end of a block is carried into the next one, so
// the block filled last must stay untouched until the next is filled; the
// block being filled may not be that one. A buffer grows only for a long
// line, up to the longest line taken.
class LineReader {
  public:
    /// A place in an open file, answered for its descriptor and size.
    using Place = std::function<size_t(int fd, size_t size)>;

    /// With a `from`, the first file is read from the line start it answers
    /// rather than from its start; with a `to`, the last file up to the line
    /// start it answers rather than to its end.
    explicit LineReader(std::vector<std::string> files_, Place from_ = {}, Place to_ = {})
        : files(std::move(files_)), from(std::move(from_)), to(std::move(to_)) {}
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Fills `block` with the next lines; false when the files are done.
    bool next(Block& block);

  private:
    bool openNext();
    void fill(Block& block);

    std::vector<std::string> files;
    Place from, to;
    size_t nextFile = 0;
    int fd = -1;
    size_t unread = 0;          // bytes of the file not read yet, as it was opened
    bool bounded = false;       // whether the file ends after `unread` bytes
    const char* tail = nullptr; // the unfinished line, in the block filled last
    const Block* tailBlock = nullptr;
    size_t tailLength = 0;
    bool skipping = false;
};

} // namespace dailylog
