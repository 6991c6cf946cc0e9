#include "FanCore/Telemetry/DailyLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sj = simdjson;
namespace od = simdjson::ondemand;

static_assert(StatusLineDecoder::padding >= sj::SIMDJSON_PADDING);

StatusFields StatusFields::none() {
    StatusFields f;
    f.temp = f.target = f.error = f.cpuTemp = f.gpuTemp = f.temps = f.gpu = false;
    f.pressure = f.plugged = f.label = f.apps = f.model = f.readOnly = f.note = false;
    return f;
}

namespace {

// How a value of a known key reads: as the type the key wants, as another
// well-formed value (absent for an optional key), or as broken JSON, which
// rejects the whole line as it would for a JSON parser that reads it all.
enum class Got { value, other, broken };

// Reads a whole value only to find out whether it is well-formed.
bool wellFormed(od::value& value) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
            od::value item;
            if (std::move(element).get(item) || !wellFormed(item)) return false;
        }
        return true;
    }
    case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return false;
        for (auto entry : object) {
            od::field field;
            std::string_view key;
            if (std::move(entry).get(field) || field.unescaped_key().get(key) ||
                !wellFormed(field.value())) {
                return false;
            }
        }
        return true;
    }
    case od::json_type::number: {
        double number;
        return !value.get_double().get(number);
    }
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

Got other(od::value& value) {
    return wellFormed(value) ? Got::other : Got::broken;
}

Got readNumber(od::value& value, double& out) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::number) return other(value);
    return value.get_double().get(out) ? Got::broken : Got::value;
}

Got readString(od::value& value, std::string& out) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::string) return other(value);
    std::string_view text;
    if (value.get_string().get(text)) return Got::broken;
    out.assign(text);
    return Got::value;
}

Got readBool(od::value& value, bool& out) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::boolean) return other(value);
    return value.get_bool().get(out) ? Got::broken : Got::value;
}

// Sets an optional field from a value: present when it has the wanted type,
// absent for null or another type. False when the JSON is broken.
template <typename T, typename Read>
bool setOptional(od::value& value, std::optional<T>& field, Read read) {
    T parsed{};
    switch (read(value, parsed)) {
    case Got::value:
        field = std::move(parsed);
        return true;
    case Got::other:
        field.reset();
        return true;
    case Got::broken:
        return false;
    }
    return false;
}

// A value read into a local; plain fields, as GCC 12 misjudges optionals
// here as used uninitialised.
template <typename T> struct Found {
    T value{};
    bool present = false;
};

template <typename T, typename Read> bool setFound(od::value& value, Found<T>& found, Read read) {
    switch (read(value, found.value)) {
    case Got::value:
        found.present = true;
        return true;
    case Got::other:
        found.present = false;
        return true;
    case Got::broken:
        return false;
    }
    return false;
}

Got readInteger(od::value& value, int& out) {
    double number = 0;
    const Got got = readNumber(value, number);
    if (got != Got::value) return got;
    if (number != std::floor(number) || number < INT_MIN || number > INT_MAX) return Got::other;
    out = static_cast<int>(number);
    return Got::value;
}

Got readFan(od::value& value, Status::FanInfo& fan) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::object) return other(value);
    od::object object;
    if (value.get_object().get(object)) return Got::broken;
    Found<double> rpm, min, max, target;
    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) || field.unescaped_key().get(key)) return Got::broken;
        od::value& item = field.value();
        bool ok = true;
        if (key == "rpm") {
            ok = setFound(item, rpm, readNumber);
        } else if (key == "min") {
            ok = setFound(item, min, readNumber);
        } else if (key == "max") {
            ok = setFound(item, max, readNumber);
        } else if (key == "target") {
            ok = setFound(item, target, readNumber);
        } else {
            ok = wellFormed(item);
        }
        if (!ok) return Got::broken;
    }
    if (!rpm.present || !min.present || !max.present) return Got::other;
    fan = Status::FanInfo(rpm.value, min.value, max.value,
                          target.present ? std::optional<double>(target.value) : std::nullopt);
    return Got::value;
}

Got readFans(od::value& value, std::vector<Status::FanInfo>& fans) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::array) return other(value);
    od::array array;
    if (value.get_array().get(array)) return Got::broken;
    fans.clear();
    bool valid = true;
    for (auto element : array) {
        od::value item;
        if (std::move(element).get(item)) return Got::broken;
        Status::FanInfo fan(0, 0, 0);
        const Got got = readFan(item, fan);
        if (got == Got::broken) return Got::broken;
        if (got == Got::other) valid = false;
        if (valid) fans.push_back(fan);
    }
    return valid ? Got::value : Got::other;
}

Got readApp(od::value& value, AppHeat& app) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::object) return other(value);
    od::object object;
    if (value.get_object().get(object)) return Got::broken;
    Found<std::string> name;
    Found<double> watts, cpu;
    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) || field.unescaped_key().get(key)) return Got::broken;
        od::value& item = field.value();
        bool ok = true;
        if (key == "name") {
            ok = setFound(item, name, readString);
        } else if (key == "watts") {
            ok = setFound(item, watts, readNumber);
        } else if (key == "cpu") {
            ok = setFound(item, cpu, readNumber);
        } else {
            ok = wellFormed(item);
        }
        if (!ok) return Got::broken;
    }
    if (!name.present || !watts.present || !cpu.present) return Got::other;
    app = AppHeat{std::move(name.value), watts.value, cpu.value};
    return Got::value;
}

Got readApps(od::value& value, std::vector<AppHeat>& apps) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::array) return other(value);
    od::array array;
    if (value.get_array().get(array)) return Got::broken;
    bool valid = true;
    for (auto element : array) {
        od::value item;
        if (std::move(element).get(item)) return Got::broken;
        AppHeat app;
        const Got got = readApp(item, app);
        if (got == Got::broken) return Got::broken;
        if (got == Got::other) valid = false;
        if (valid) apps.push_back(std::move(app));
    }
    return valid ? Got::value : Got::other;
}

Got readTemps(od::value& value, std::map<std::string, double>& temps) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::object) return other(value);
    od::object object;
    if (value.get_object().get(object)) return Got::broken;
    bool valid = true;
    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) || field.unescaped_key().get(key)) return Got::broken;
        double reading = 0;
        const Got got = readNumber(field.value(), reading);
        if (got == Got::broken) return Got::broken;
        if (got == Got::other) valid = false;
        if (valid) temps[std::string(key)] = reading;
    }
    return valid ? Got::value : Got::other;
}

Got readMode(od::value& value, Mode& mode) {
    std::string text;
    const Got got = readString(value, text);
    if (got != Got::value) return got;
    const auto parsed = modes::fromRawValue(text);
    if (!parsed) return Got::other;
    mode = *parsed;
    return Got::value;
}

// Skips an optional key's value unread when the caller did not ask for it.
template <typename T, typename Read>
bool setIfWanted(bool wanted, od::value& value, std::optional<T>& field, Read read) {
    if (!wanted) return true;
    return setOptional(value, field, read);
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

} // namespace

struct StatusLineDecoder::Impl {
    od::parser parser;
    StatusFields fields;
    std::string copy;

    bool decode(const char* line, size_t length, size_t capacity, Status& out);
};

bool StatusLineDecoder::Impl::decode(const char* line, size_t length, size_t capacity,
                                     Status& out) {
    // A JSON reader that reads whole texts skips a leading byte order mark.
    if (std::string_view(line, length).substr(0, 3) == byteOrderMark) {
        line += 3;
        length -= 3;
        capacity -= 3;
    }
    od::document doc;
    if (parser.iterate(line, length, capacity).get(doc)) return false;
    od::object object;
    if (doc.get_object().get(object)) return false;

    Found<double> time, busy;
    Found<Mode> mode;
    Found<bool> safety;
    bool fansRead = false;
    out.temp.reset();
    out.target.reset();
    out.error.reset();
    out.cpuTemp.reset();
    out.gpuTemp.reset();
    out.temps.reset();
    out.gpu.reset();
    out.pressure.reset();
    out.plugged.reset();
    out.label.reset();
    out.apps.reset();
    out.model.reset();
    out.readOnly.reset();
    out.note.reset();
    const StatusFields& want = fields;

    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) || field.unescaped_key().get(key)) return false;
        od::value& value = field.value();
        bool ok = true;
        // Keys in the order the encoder writes them.
        if (key == "apps") {
            if (want.apps) {
                std::vector<AppHeat> apps;
                const Got got = readApps(value, apps);
                ok = got != Got::broken;
                if (got == Got::value) {
                    out.apps = std::move(apps);
                } else {
                    out.apps.reset();
                }
            }
        } else if (key == "busy") {
            ok = setFound(value, busy, readNumber);
        } else if (key == "cpuTemp") {
            ok = setIfWanted(want.cpuTemp, value, out.cpuTemp, readNumber);
        } else if (key == "error") {
            ok = setIfWanted(want.error, value, out.error, readString);
        } else if (key == "fans") {
            const Got got = readFans(value, out.fans);
            ok = got != Got::broken;
            fansRead = got == Got::value;
        } else if (key == "gpu") {
            ok = setIfWanted(want.gpu, value, out.gpu, readNumber);
        } else if (key == "gpuTemp") {
            ok = setIfWanted(want.gpuTemp, value, out.gpuTemp, readNumber);
        } else if (key == "label") {
            ok = setIfWanted(want.label, value, out.label, readString);
        } else if (key == "mode") {
            ok = setFound(value, mode, readMode);
        } else if (key == "model") {
            ok = setIfWanted(want.model, value, out.model, readString);
        } else if (key == "note") {
            ok = setIfWanted(want.note, value, out.note, readString);
        } else if (key == "plugged") {
            ok = setIfWanted(want.plugged, value, out.plugged, readBool);
        } else if (key == "pressure") {
            ok = setIfWanted(want.pressure, value, out.pressure, readInteger);
        } else if (key == "readOnly") {
            ok = setIfWanted(want.readOnly, value, out.readOnly, readString);
        } else if (key == "safety") {
            ok = setFound(value, safety, readBool);
        } else if (key == "target") {
            ok = setIfWanted(want.target, value, out.target, readNumber);
        } else if (key == "temp") {
            ok = setIfWanted(want.temp, value, out.temp, readNumber);
        } else if (key == "temps") {
            if (want.temps) {
                std::map<std::string, double> temps;
                const Got got = readTemps(value, temps);
                ok = got != Got::broken;
                if (got == Got::value) {
                    out.temps = std::move(temps);
                } else {
                    out.temps.reset();
                }
            }
        } else if (key == "time") {
            ok = setFound(value, time, readNumber);
        } else {
            ok = wellFormed(value);
        }
        if (!ok) return false;
    }
    // Anything after the object makes the line more than one JSON text.
    const char* trailing = nullptr;
    if (!doc.current_location().get(trailing)) return false;

    if (!time.present || !busy.present || !mode.present || !safety.present || !fansRead) {
        return false;
    }
    out.time = text::fromEpochSeconds(time.value);
    out.busy = busy.value;
    out.mode = mode.value;
    out.safety = safety.value;
    return true;
}

StatusLineDecoder::StatusLineDecoder(StatusFields fields) : impl(std::make_unique<Impl>()) {
    impl->fields = fields;
}

StatusLineDecoder::~StatusLineDecoder() = default;
StatusLineDecoder::StatusLineDecoder(StatusLineDecoder&&) noexcept = default;
StatusLineDecoder& StatusLineDecoder::operator=(StatusLineDecoder&&) noexcept = default;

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

// ---- The log files ----

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Creates `dir` and its missing parents, each with mode 0755 whatever the
// umask; failures are left for the open that follows to meet.
void makeFolders(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0755) == 0) ::chmod(part.c_str(), 0755);
    }
}

// "yyyy-MM-dd.jsonl": the names the log writes.
bool isDayFileName(std::string_view name) {
    if (name.size() != 16 || name.substr(10) != ".jsonl") return false;
    for (size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// Hands each non-empty line of a file to `onLine(start, length, capacity)`,
// reading big blocks into one buffer that grows only for long lines.
class LineReader {
  public:
    template <typename OnLine> void forEachLine(const std::string& file, OnLine onLine) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        size_t begin = 0;  // start of the current line
        size_t filled = 0; // bytes of the file in the buffer
        bool skipping = false;
        for (;;) {
            if (filled == size()) {
                if (begin > 0) {
                    std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
                    filled -= begin;
                    begin = 0;
                } else if (size() < DailyLog::maxLineLength) {
                    resize(std::min(size() * 2, DailyLog::maxLineLength));
                } else {
                    skipping = true; // an overlong line: drop it up to its end
                    filled = 0;
                }
            }
            const ssize_t n = ::read(fd, buffer.data() + filled, size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const size_t end = filled + static_cast<size_t>(n);
            size_t scan = filled;
            while (const void* found = std::memchr(buffer.data() + scan, '\n', end - scan)) {
                const size_t newline = static_cast<const char*>(found) - buffer.data();
                if (!skipping && newline > begin) {
                    onLine(buffer.data() + begin, newline - begin, buffer.size() - begin);
                }
                skipping = false;
                begin = newline + 1;
                scan = begin;
            }
            filled = end;
        }
        ::close(fd);
        if (!skipping && filled > begin) {
            onLine(buffer.data() + begin, filled - begin, buffer.size() - begin);
        }
    }

  private:
    static constexpr size_t blockSize = size_t{1} << 20;

    size_t size() const { return buffer.size() - StatusLineDecoder::padding; }
    void resize(size_t bytes) { buffer.resize(bytes + StatusLineDecoder::padding); }

    std::vector<char> buffer = std::vector<char>(blockSize + StatusLineDecoder::padding);
};

} // namespace

std::string DailyLog::day(Instant date) {
    return text::localDay(date);
}

std::string DailyLog::path(Instant date) const {
    return dir + "/" + day(date) + ".jsonl";
}

void DailyLog::append(std::string_view data, Instant date) const noexcept {
    try {
        const std::string file = path(date);
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            makeFolders(dir);
            const int created = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (created >= 0) {
                ::fchmod(created, 0644);
                ::close(created);
            }
            prune(date);
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        // One write per line, so a reader meets at most the last line torn.
        std::string line;
        line.reserve(data.size() + 1);
        line.append(data).push_back('\n');
        writeAll(fd, line);
        ::close(fd);
    } catch (...) {
        // Out of memory: the line is lost, as any other failure here.
    }
}

std::vector<std::string> DailyLog::prune(Instant now) const {
    const std::string cutoff = day(now - std::chrono::duration<double>(keepDays * 86400.0));
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return removed;
    for (const auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() != 16 || !name.ends_with(".jsonl")) continue;
        if (name.compare(0, 10, cutoff) >= 0) continue;
        if (::unlink((dir + "/" + name).c_str()) == 0) removed.push_back(name);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

void DailyLog::stream(Instant start, Instant end, const StatusFields& fields,
                      const std::function<void(const Status&)>& each) const {
    // The day files are found by listing the folder rather than by stepping
    // from start in 24-hour strides, which skips or repeats a day when a
    // daylight-saving change makes one 23 or 25 hours long.
    const std::string first = day(start), last = day(end);
    if (last < first) return;
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    for (const auto stop = std::filesystem::directory_iterator(); entries != stop;
         entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (!isDayFileName(name)) continue;
        const std::string_view named = std::string_view(name).substr(0, 10);
        if (named >= first && named <= last) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    StatusLineDecoder decoder(fields);
    LineReader reader;
    Status record(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt, false, {});
    for (const auto& name : names) {
        reader.forEachLine(dir + "/" + name, [&](const char* line, size_t length, size_t capacity) {
            if (!decoder.decodeInPlace(line, length, capacity, record)) return;
            if (record.time < start || record.time > end) return;
            each(record);
        });
    }
}

std::vector<Status> DailyLog::read(Instant start, Instant end) const {
    std::vector<Status> records;
    stream(start, end, StatusFields::all(), [&](const Status& s) { records.push_back(s); });
    return records;
}
