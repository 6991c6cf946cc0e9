#include "FanCore/Telemetry/DailyLog/LineReader.h"

#include "FanCore/Telemetry/DailyLog/DailyLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dailylog {

LineReader::~LineReader() {
    if (fd >= 0) ::close(fd);
}

bool LineReader::next(Block& block) {
    block.lines.clear();
    while (block.lines.empty()) {
        if (fd < 0 && !openNext()) return false;
        fill(block);
    }
    return true;
}

bool LineReader::openNext() {
    while (fd < 0 && nextFile < files.size()) {
        fd = ::open(files[nextFile++].c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat info {};
    unread = fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    if (fd < 0) return false;
    const size_t size = unread;
    // A file that ends where it was cut is read no further, though it grows.
    bounded = nextFile == files.size() && to;
    if (bounded) unread = std::min(to(fd, size), size);
    if (nextFile == 1 && from) {
        const size_t skipped = std::min(from(fd, size), unread);
        if (skipped > 0 && ::lseek(fd, static_cast<off_t>(skipped), SEEK_SET) >= 0)
            unread -= skipped;
    }
    tail = nullptr;
    tailBlock = nullptr;
    tailLength = 0;
    skipping = false;
    return fd >= 0;
}

void LineReader::fill(Block& block) {
    // Room for the carried line and the rest of the file, so that the
    // read that finds its end needs no more.
    const size_t wanted =
        std::max(tailLength + 1,
                 std::min(Block::readSize, std::max(Block::minimumSize, tailLength + unread + 1)));
    const bool own = tailBlock == &block;
    if (own) std::memmove(block.data(), tail, tailLength);
    if (block.size() < wanted) block.grow(wanted, own ? tailLength : 0);
    if (!own && tailLength > 0) std::memcpy(block.data(), tail, tailLength);
    size_t filled = tailLength;
    tailLength = 0;
    size_t searched = filled; // a carried line holds no line feed
    bool atEnd = false;
    for (;;) {
        while (filled < block.size()) {
            const size_t room = block.size() - filled;
            const size_t asked = bounded ? std::min(room, unread) : room;
            if (asked == 0) {
                atEnd = true;
                break;
            }
            const ssize_t n = ::read(fd, block.data() + filled, asked);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                atEnd = true;
                break;
            }
            filled += static_cast<size_t>(n);
            unread -= std::min(unread, static_cast<size_t>(n));
        }
        if (atEnd || std::memchr(block.data() + searched, '\n', filled - searched)) break;
        // A full buffer and no line end in it.
        if (skipping || block.size() >= DailyLog::maxLineLength) {
            skipping = true; // an overlong line: dropped up to its end
            filled = 0;
        } else {
            block.grow(std::min(block.size() * 2, DailyLog::maxLineLength), filled);
        }
        searched = filled;
    }
    // Whatever follows the last line is read as padding.
    std::memset(block.data() + filled, ' ', StatusLineDecoder::padding);
    size_t begin = 0;
    while (const void* found = std::memchr(block.data() + begin, '\n', filled - begin)) {
        const size_t newline = static_cast<size_t>(static_cast<const char*>(found) - block.data());
        if (!skipping && newline > begin) block.add(begin, newline);
        skipping = false;
        begin = newline + 1;
    }
    if (atEnd) {
        if (!skipping && filled > begin) block.add(begin, filled);
        ::close(fd);
        fd = -1;
    } else {
        tail = block.data() + begin;
        tailBlock = &block;
        tailLength = filled - begin;
    }
}

} // namespace dailylog
