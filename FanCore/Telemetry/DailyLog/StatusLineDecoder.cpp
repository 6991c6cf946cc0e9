#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include "FanCore/Telemetry/DailyLog/JsonLine.h"
#include "FanCore/Telemetry/DailyLog/ListStorage.h"
#include "FanCore/Telemetry/DailyLog/PlainLine.h"
#include "FanCore/Telemetry/DailyLog/TempsCut.h"

#include <cstring>
#include <string>
#include <vector>

using namespace dailylog;

StatusFields StatusFields::none() {
    StatusFields f;
    f.temp = f.target = f.error = f.cpuTemp = f.gpuTemp = f.temps = f.gpu = false;
    f.pressure = f.plugged = f.label = f.apps = f.model = f.readOnly = f.note = false;
    return f;
}

struct StatusLineDecoder::Impl {
    StatusFields fields;
    JsonLineReader json;
    ListStorage lists;
    std::string copy;
    std::vector<char> cut;

    bool decode(const char* line, size_t length, size_t capacity, Status& out);
};

bool StatusLineDecoder::Impl::decode(const char* line, size_t length, size_t capacity,
                                     Status& out) {
    // The encoder's own lines are read by a plain scan; simdjson reads the
    // others, and decides which of them are broken.
    lists.clearOptional(out);
    if (readPlainLine(line, length, fields, out, lists.apps, lists.temps)) return true;
    // Unwanted chip sensors are two thirds of a line; cut out, they cost
    // neither simdjson's index nor its skip.
    if (!fields.temps) {
        if (const auto temps = plainTemps(line, length)) {
            const size_t head = static_cast<size_t>(temps->first - line);
            const size_t tail = static_cast<size_t>(line + length - temps->last);
            if (cut.size() < head + tail + padding) cut.resize(head + tail + padding, ' ');
            std::memcpy(cut.data(), line, head);
            std::memcpy(cut.data() + head, temps->last, tail);
            std::memset(cut.data() + head + tail, ' ', padding);
            return json.read(fields, cut.data(), head + tail, cut.size(), out, lists);
        }
    }
    return json.read(fields, line, length, capacity, out, lists);
}

StatusLineDecoder::StatusLineDecoder(StatusFields fields) : impl(std::make_unique<Impl>()) {
    impl->fields = fields;
}

StatusLineDecoder::~StatusLineDecoder() = default;
StatusLineDecoder::StatusLineDecoder(StatusLineDecoder&&) noexcept = default;
StatusLineDecoder& StatusLineDecoder::operator=(StatusLineDecoder&&) noexcept = default;

std::optional<std::pair<size_t, size_t>> StatusLineDecoder::droppedTemps(std::string_view line) {
    const auto temps = plainTemps(line.data(), line.size());
    if (!temps) return std::nullopt;
    return std::pair(static_cast<size_t>(temps->first - line.data()),
                     static_cast<size_t>(temps->last - line.data()));
}

std::optional<Status> StatusLineDecoder::decode(std::string_view line) {
    impl->copy.assign(line);
    impl->copy.append(padding, ' ');
    Status out(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {});
    if (!decodeInPlace(impl->copy.data(), line.size(), impl->copy.size(), out)) return std::nullopt;
    return out;
}

bool StatusLineDecoder::decodeInPlace(const char* line, size_t length, size_t capacity,
                                      Status& out) {
    return impl->decode(line, length, capacity, out);
}
