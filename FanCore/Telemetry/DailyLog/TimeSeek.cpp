#include "FanCore/Telemetry/DailyLog/TimeSeek.h"

#include "FanCore/Telemetry/DailyLog/DailyLog.h"
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace dailylog {

namespace {

// Reads up to `length` bytes at `offset`; answers how many were read.
size_t readAt(int fd, char* into, size_t length, size_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads single lines of a day file and decodes their times.
class Prober {
  public:
    Prober(int fd_, size_t size_) : fd(fd_), size(size_), decoder(StatusFields::none()) {}

    // A line of the file: where it begins, where the next one begins, and
    // its time, absent when it does not decode.
    struct Line {
        size_t start;
        size_t next;
        std::optional<Instant> time;
    };

    /// The line that begins at `start`; absent at the end of the file or
    /// when it cannot be read whole.
    std::optional<Line> at(size_t start) {
        if (start >= size) return std::nullopt;
        // Most lines fit in the first read; a longer one is read again, whole.
        for (size_t wanted = 4 << 10;; wanted *= 4) {
            const size_t length = std::min(wanted, size - start);
            if (!read(start, length)) return std::nullopt;
            const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\n', length));
            const bool last = start + length >= size;
            if (end || last) {
                const size_t bytes = end ? static_cast<size_t>(end - buffer.data()) : length;
                std::optional<Instant> time;
                if (decoder.decodeInPlace(buffer.data(), bytes, buffer.size(), record))
                    time = record.time;
                return Line{start, start + bytes + 1, time};
            }
            // A line longer than what was read: read more, up to the longest line.
            if (wanted >= DailyLog::maxLineLength) return std::nullopt;
        }
    }

    /// The first line that begins after `from` and decodes, passing over a
    /// few damaged ones; absent when none does (or none is found soon).
    std::optional<Line> after(size_t from) {
        std::optional<size_t> start = nextStart(from);
        for (int damaged = 0; start && damaged < 8; ++damaged) {
            const auto line = at(*start);
            if (!line) return std::nullopt;
            if (line->time) return line;
            start = line->next;
        }
        return std::nullopt;
    }

  private:
    // Where the first line after `from` begins; absent when the file ends
    // first or cannot be read.
    std::optional<size_t> nextStart(size_t from) {
        for (size_t at = from; at < size;) {
            const size_t length = std::min(size_t{4} << 10, size - at);
            if (!read(at, length)) return std::nullopt;
            if (const auto* newline = static_cast<const char*>(std::memchr(buffer.data(), '\n', length)))
                return at + static_cast<size_t>(newline - buffer.data()) + 1;
            at += length;
        }
        return std::nullopt;
    }

    // Reads `length` bytes at `offset` into the buffer, with the padding
    // the decoder may read past them.
    bool read(size_t offset, size_t length) {
        buffer.resize(length + StatusLineDecoder::padding);
        if (readAt(fd, buffer.data(), length, offset) != length) return false;
        std::memset(buffer.data() + length, ' ', StatusLineDecoder::padding);
        return true;
    }

    int fd;
    size_t size;
    StatusLineDecoder decoder;
    std::string buffer;
    Status record{Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {}};
};

} // namespace

size_t lineBefore(int fd, size_t size, Instant start, size_t slack) {
    // `low` is a line start with only older lines before it; no line that
    // begins at or after `high` is older than `start`.
    size_t low = 0, high = size;
    Prober prober(fd, size);
    while (high - low > slack) {
        const size_t middle = low + (high - low) / 2;
        const auto probe = prober.after(middle);
        if (!probe || probe->start >= high) {
            high = middle;
        } else if (*probe->time < start) {
            low = probe->start;
        } else {
            high = probe->start;
        }
    }
    // Then past the older lines that are left, one by one: no more than the
    // slack holds, as none begins at or after `high`.
    for (;;) {
        const auto line = prober.at(low);
        if (!line || !line->time || *line->time >= start) break;
        low = line->next;
    }
    return low;
}

} // namespace dailylog
