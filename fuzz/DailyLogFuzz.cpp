// A day file of the log, torn or hand-edited, read through a window.

#include "FanCore/Control/Status.h"
#include "FanCore/Telemetry/DailyLog.h"
#include "fuzz/Check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 2026-03-07 12:00 UTC; its day file is the one fuzzed.
const Instant noon = text::fromEpochSeconds(1772884800);
const Instant windowStart = text::fromEpochSeconds(1772884800 - 3600);
const Instant windowEnd = text::fromEpochSeconds(1772884800 + 3600);

const DailyLog& log() {
    static const DailyLog instance = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ventara-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return DailyLog(pattern, 7);
    }();
    return instance;
}

bool sameRequired(const Status& a, const Status& b) {
    return a.time == b.time && a.busy == b.busy && a.mode == b.mode && a.safety == b.safety &&
           a.fans == b.fans;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = log().path(noon);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);

    // What the window should hold: each non-empty line that decodes, in order.
    // Asking for fewer fields never loses a line, and the required ones agree.
    static StatusLineDecoder bare(StatusFields::none());
    std::vector<Status> expected;
    size_t begin = 0;
    while (begin <= bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos) end = bytes.size();
        const auto line = bytes.substr(begin, end - begin);
        if (!line.empty()) {
            if (auto record = Status::decode(line)) {
                const auto required = bare.decode(line);
                FUZZ_CHECK(required && sameRequired(*required, *record));
                if (record->time >= windowStart && record->time <= windowEnd) {
                    expected.push_back(std::move(*record));
                }
            }
        }
        begin = end + 1;
    }

    const auto records = log().read(windowStart, windowEnd);
    FUZZ_CHECK(records.size() == expected.size());
    for (size_t i = 0; i < records.size(); ++i)
        FUZZ_CHECK(records[i] == expected[i]);
    return 0;
}
