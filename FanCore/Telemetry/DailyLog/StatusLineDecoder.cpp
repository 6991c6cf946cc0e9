/*
 * Offers each line to the plain scan first and passes it to simdjson only when the scan declines,
 * so a failure is always the simdjson reader's verdict. Both fill the caller's record from one
 * DecodeStorage, which lives in Impl with the parser and is reused from line to line.
 */
#include "FanCore/Telemetry/DailyLog/StatusLineDecoder.h"

#include "FanCore/Telemetry/DailyLog/DecodeStorage.h"
#include "FanCore/Telemetry/DailyLog/JsonLine.h"
#include "FanCore/Telemetry/DailyLog/PlainLine.h"

#include <string>

using namespace dailylog;

StatusFields StatusFields::none() {
    StatusFields f;
    // StatusFields starts with everything true, so a field missing from these two lines would stay
    // asked for.
    f.temp = f.target = f.error = f.cpuTemp = f.gpuTemp = f.temps = f.gpu = false;
    f.pressure = f.plugged = f.label = f.apps = f.model = f.readOnly = f.note = f.rule = false;
    return f;
}

struct StatusLineDecoder::Impl {
    StatusFields fields;
    JsonLineReader json;
    DecodeStorage storage;
    std::string copy;

    bool decode(const char* line, size_t length, size_t capacity, Status& out) {
        // The encoder's own lines are read by a plain scan; simdjson reads the
        // others, and decides which of them are broken.
        storage.clearOptional(out);
        if (readPlainLine(line, length, fields, out, storage)) return true;
        return json.read(fields, line, length, capacity, out, storage);
    }
};

StatusLineDecoder::StatusLineDecoder(StatusFields fields) : impl(std::make_unique<Impl>()) {
    impl->fields = fields;
}

// Defaulted here because unique_ptr needs the complete Impl to destroy it.
StatusLineDecoder::~StatusLineDecoder() = default;
StatusLineDecoder::StatusLineDecoder(StatusLineDecoder&&) noexcept = default;
StatusLineDecoder& StatusLineDecoder::operator=(StatusLineDecoder&&) noexcept = default;

std::optional<Status> StatusLineDecoder::decode(std::string_view line) {
    impl->copy.assign(line);
    // The blanks count towards capacity but not length: a 10-byte line goes on as length 10,
    // capacity 74.
    impl->copy.append(padding, ' ');
    Status out(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {});
    if (!decodeInPlace(impl->copy.data(), line.size(), impl->copy.size(), out)) return std::nullopt;
    return out;
}

bool StatusLineDecoder::decodeInPlace(const char* line, size_t length, size_t capacity,
                                      Status& out) {
    return impl->decode(line, length, capacity, out);
}
