#include "FanCore/Telemetry/DailyLog.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// Reads a field's key; false when it is broken. A key without escapes (all
// the encoder writes) is taken in place, which saves the unescaping copy.
bool readKey(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* end = start;
    // The string is closed within the document, so the scan stops in it.
    while (*end != '"' && *end != '\\')
        ++end;
    if (*end == '"') {
        key = std::string_view(start, static_cast<size_t>(end - start));
        return true;
    }
    return !field.unescaped_key().get(key);
}

// Whether the raw key text (as it stands in the line, up to its closing
// quote) is `word`. Reads at most one byte past the word, which the padding
// after any line allows.
template <size_t N> bool rawIs(const char* raw, const char (&word)[N]) {
    return std::memcmp(raw, word, N - 1) == 0 && raw[N - 1] == '"';
}

enum class TopKey {
    apps,
    busy,
    cpuTemp,
    error,
    fans,
    gpu,
    gpuTemp,
    label,
    mode,
    model,
    note,
    plugged,
    pressure,
    readOnly,
    safety,
    target,
    temp,
    temps,
    time,
    unknown
};

TopKey topKey(const char* k) {
    switch (k[0]) {
    case 'a':
        if (rawIs(k, "apps")) return TopKey::apps;
        break;
    case 'b':
        if (rawIs(k, "busy")) return TopKey::busy;
        break;
    case 'c':
        if (rawIs(k, "cpuTemp")) return TopKey::cpuTemp;
        break;
    case 'e':
        if (rawIs(k, "error")) return TopKey::error;
        break;
    case 'f':
        if (rawIs(k, "fans")) return TopKey::fans;
        break;
    case 'g':
        if (rawIs(k, "gpu")) return TopKey::gpu;
        if (rawIs(k, "gpuTemp")) return TopKey::gpuTemp;
        break;
    case 'l':
        if (rawIs(k, "label")) return TopKey::label;
        break;
    case 'm':
        if (rawIs(k, "mode")) return TopKey::mode;
        if (rawIs(k, "model")) return TopKey::model;
        break;
    case 'n':
        if (rawIs(k, "note")) return TopKey::note;
        break;
    case 'p':
        if (rawIs(k, "plugged")) return TopKey::plugged;
        if (rawIs(k, "pressure")) return TopKey::pressure;
        break;
    case 'r':
        if (rawIs(k, "readOnly")) return TopKey::readOnly;
        break;
    case 's':
        if (rawIs(k, "safety")) return TopKey::safety;
        break;
    case 't':
        if (rawIs(k, "target")) return TopKey::target;
        if (rawIs(k, "temp")) return TopKey::temp;
        if (rawIs(k, "temps")) return TopKey::temps;
        if (rawIs(k, "time")) return TopKey::time;
        break;
    default:
        break;
    }
    return TopKey::unknown;
}

enum class FanKey { rpm, min, max, target, unknown };

FanKey fanKey(const char* k) {
    if (rawIs(k, "rpm")) return FanKey::rpm;
    if (rawIs(k, "min")) return FanKey::min;
    if (rawIs(k, "max")) return FanKey::max;
    if (rawIs(k, "target")) return FanKey::target;
    return FanKey::unknown;
}

enum class AppKey { name, watts, cpu, unknown };

AppKey appKey(const char* k) {
    if (rawIs(k, "name")) return AppKey::name;
    if (rawIs(k, "watts")) return AppKey::watts;
    if (rawIs(k, "cpu")) return AppKey::cpu;
    return AppKey::unknown;
}

// Reads a field's key as one of the words `match` knows; false when the key
// is broken. Keys are matched on their raw text; only a key that matches no
// word and holds an escape is unescaped and matched again.
template <typename Key, typename Match> bool readKeyAs(od::field& field, Match match, Key& key) {
    const char* raw = field.key().raw();
    key = match(raw);
    if (key != Key::unknown) return true;
    std::string_view text;
    if (!readKey(field, text)) return false;
    if (text.data() == raw || text.find('"') != std::string_view::npos) return true;
    std::string plain(text);
    plain += '"';
    plain.append(16, ' ');
    key = match(plain.c_str());
    return true;
}

// Steps past a string whose text was taken from its raw token. Left unread,
// the skip that follows takes a string before a ':' for a key and passes over
// the broken structure after it.
bool consumeString(od::value& value) {
    od::raw_json_string ignored;
    return !value.get_raw_json_string().get(ignored);
}

// Passes over a value that was not asked for. A string is stepped past for
// the reason consumeString gives; anything else is left to the iterator.
bool passOver(od::value& value) {
    const std::string_view token = value.raw_json_token();
    return token.empty() || token.front() != '"' || consumeString(value);
}

// Whether a value that is not read (an unknown key, or a value of another
// type than its key wants) is well-formed. Its text is checked by the same
// JSON reader as Status::decode uses, without recursion, so both agree on any
// line and no nesting depth can exhaust the stack.
bool wellFormed(od::value& value) {
    od::json_type type;
    if (value.type().get(type)) return false;
    std::string_view text;
    if (type == od::json_type::array) {
        od::array array;
        if (value.get_array().get(array) || array.raw_json().get(text)) return false;
    } else if (type == od::json_type::object) {
        od::object object;
        if (value.get_object().get(object) || object.raw_json().get(text)) return false;
    } else {
        text = value.raw_json_token();
        if (type == od::json_type::string && !consumeString(value)) return false;
    }
    // nlohmann's reader ends the text at a NUL byte, which Status::decode
    // refuses, as JSON never holds one.
    return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

Got other(od::value& value) {
    return wellFormed(value) ? Got::other : Got::broken;
}

Got readNumber(od::value& value, double& out) {
    const std::string_view token = value.raw_json_token();
    if (!value.get_double().get(out)) {
        // simdjson 3.0 misreads numbers of more than 19 digits ("0.25222...2"
        // with 57 digits gives 1.8e-38); such a number, which the encoder never
        // writes, is read again with strtod as Status::decode reads it.
        if (token.size() > 19) {
            const size_t end = token.find_first_not_of("+-.0123456789eE");
            if (const auto exact = text::number(token.substr(0, end))) out = *exact;
        }
        return Got::value;
    }
    od::json_type type;
    if (value.type().get(type) || type == od::json_type::number) return Got::broken;
    return other(value);
}

Got readString(od::value& value, std::string& out) {
    const std::string_view token = value.raw_json_token();
    if (token.empty() || token.front() != '"') return other(value);
    // Text without escapes (all the encoder writes) is taken in place.
    const char* start = token.data() + 1;
    const char* end = start;
    while (*end != '"' && *end != '\\')
        ++end;
    if (*end == '"') {
        if (!consumeString(value)) return Got::broken;
        out.assign(start, static_cast<size_t>(end - start));
        return Got::value;
    }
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
        FanKey key = FanKey::unknown;
        if (std::move(entry).get(field) || !readKeyAs(field, fanKey, key)) return Got::broken;
        od::value& item = field.value();
        bool ok = true;
        switch (key) {
        case FanKey::rpm:
            ok = setFound(item, rpm, readNumber);
            break;
        case FanKey::min:
            ok = setFound(item, min, readNumber);
            break;
        case FanKey::max:
            ok = setFound(item, max, readNumber);
            break;
        case FanKey::target:
            ok = setFound(item, target, readNumber);
            break;
        case FanKey::unknown:
            ok = wellFormed(item);
            break;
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

// Reads one app into `app`, whose storage is reused; `app` is unspecified
// unless the answer is Got::value.
Got readApp(od::value& value, AppHeat& app) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::object) return other(value);
    od::object object;
    if (value.get_object().get(object)) return Got::broken;
    bool name = false, watts = false, cpu = false;
    for (auto entry : object) {
        od::field field;
        AppKey key = AppKey::unknown;
        if (std::move(entry).get(field) || !readKeyAs(field, appKey, key)) return Got::broken;
        od::value& item = field.value();
        Got got = Got::other;
        switch (key) {
        case AppKey::name:
            got = readString(item, app.name);
            name = got == Got::value;
            break;
        case AppKey::watts:
            got = readNumber(item, app.watts);
            watts = got == Got::value;
            break;
        case AppKey::cpu:
            got = readNumber(item, app.cpu);
            cpu = got == Got::value;
            break;
        case AppKey::unknown:
            if (!wellFormed(item)) got = Got::broken;
            break;
        }
        if (got == Got::broken) return Got::broken;
    }
    return name && watts && cpu ? Got::value : Got::other;
}

// Reads the list into `apps`, reusing the storage of its elements.
Got readApps(od::value& value, std::vector<AppHeat>& apps) {
    od::json_type type;
    if (value.type().get(type)) return Got::broken;
    if (type != od::json_type::array) return other(value);
    od::array array;
    if (value.get_array().get(array)) return Got::broken;
    bool valid = true;
    size_t count = 0;
    for (auto element : array) {
        od::value item;
        if (std::move(element).get(item)) return Got::broken;
        if (count == apps.size()) apps.emplace_back();
        const Got got = readApp(item, apps[count]);
        if (got == Got::broken) return Got::broken;
        if (got == Got::other) valid = false;
        if (valid) ++count;
    }
    apps.resize(count);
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
        if (std::move(entry).get(field) || !readKey(field, key)) return Got::broken;
        double reading = 0;
        const Got got = readNumber(field.value(), reading);
        if (got == Got::broken) return Got::broken;
        if (got == Got::other) valid = false;
        // The encoder writes the keys in order, so the end is the right place.
        if (valid) temps.insert_or_assign(temps.end(), std::string(key), reading);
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
    if (!wanted) return passOver(value);
    return setOptional(value, field, read);
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Sixteen bytes at a time, in the vector registers every x86-64 and arm64
// processor has (SSE2, NEON).
using Bytes = unsigned char __attribute__((vector_size(16)));

Bytes load(const char* at) {
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool any(Bytes mask) {
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

constexpr std::string_view tempsKey = ",\"temps\":{";

// The first `,"temps":{` in [begin, end), or null.
const char* findTempsKey(const char* begin, const char* end) {
    constexpr size_t last = tempsKey.size() - 1;
    const char* at = begin;
    // Candidates by four of the bytes, sixteen starting places at a time.
    for (; end - at >= static_cast<ptrdiff_t>(16 + last); at += 16) {
        const Bytes maybe = (load(at) == ',') & (load(at + 1) == '"') & (load(at + 2) == 't') &
                            (load(at + last) == '{');
        if (!any(maybe)) continue;
        for (int i = 0; i < 16; ++i) {
            if (maybe[i] && std::memcmp(at + i, tempsKey.data(), tempsKey.size()) == 0) {
                return at + i;
            }
        }
    }
    for (; end - at >= static_cast<ptrdiff_t>(tempsKey.size()); ++at) {
        if (std::memcmp(at, tempsKey.data(), tempsKey.size()) == 0) return at;
    }
    return nullptr;
}

// The '}' that closes the object whose members start at `from`, when every
// byte before it is plain: no '\\', so that each '"' opens or closes a
// string, and no '{' or '[', so that the first '}' outside a string is the
// closing one. Null when there is no such '}' before `end`.
const char* plainObjectEnd(const char* from, const char* end) {
    Bytes quotes{}; // per byte lane, whether it saw an odd number of '"'
    const char* at = from;
    for (; end - at >= 16; at += 16) {
        const Bytes bytes = load(at);
        // '[', '\\', ']', '{', '|' and '}' differ from each other only in
        // bits 0x20 and 0x03: each stops this scan, and the one after it
        // tells them apart.
        const Bytes folded = (bytes | 0x20) - 0x7B;
        if (any(folded < 3)) break;
        quotes ^= bytes == '"';
    }
    unsigned char odd = 0;
    for (int i = 0; i < 16; ++i)
        odd ^= quotes[i];
    bool inString = (odd & 1) != 0;
    for (; at < end; ++at) {
        switch (*at) {
        case '"':
            inString = !inString;
            break;
        case '\\':
        case '{':
        case '[':
            return nullptr;
        case '}':
            if (!inString) return at;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// The bytes [first, last) of a member `,"temps":{...}` whose value holds no
// nested value and no escape, as the encoder writes the chip sensors. In a
// line that is valid JSON such bytes can only be a member "temps" (a quote
// after a comma opens a string, and ':' follows that string) of some object,
// and dropping a member "temps" from any object changes nothing that a
// reader that does not want temps reads.
struct Span {
    const char* first;
    const char* last;
};

std::optional<Span> plainTemps(const char* line, size_t length) {
    const char* end = line + length;
    const char* first = findTempsKey(line, end);
    if (!first) return std::nullopt;
    const char* close = plainObjectEnd(first + tempsKey.size(), end);
    if (!close) return std::nullopt;
    return Span{first, close + 1};
}

// Reads a line exactly as the encoder writes it, without simdjson: no blank,
// no escape, only printable ASCII in strings, numbers without an exponent,
// each key once and every known key with a value of the type it wants. Any
// other line, valid or not, is left to simdjson: the reader answers only
// when the line is of that form, so it never decides a line is broken.
class PlainLine {
  public:
    PlainLine(const char* line, size_t length) : at(line), end(line + length) {}

    /// Whether the line is of the plain form; `out` is then the record, with
    /// only `want` of the optional fields. `apps` and `temps` lend their
    /// storage to those fields. `out` is unspecified when the answer is false.
    bool read(const StatusFields& want, Status& out, std::vector<AppHeat>& apps,
              std::map<std::string, double>& temps) {
        if (!take('{') || peek('}')) return false;
        uint32_t seen = 0;
        double time = 0;
        do {
            TopKey key = TopKey::unknown;
            if (!readKey(key, topKey) || key == TopKey::unknown) return false;
            const uint32_t bit = uint32_t{1} << static_cast<int>(key);
            if (seen & bit) return false;
            seen |= bit;
            bool ok = false;
            switch (key) {
            case TopKey::apps:
                ok = readApps(apps);
                if (ok && want.apps) out.apps.emplace().swap(apps);
                break;
            case TopKey::busy:
                ok = number(out.busy);
                break;
            case TopKey::cpuTemp:
                ok = optionalNumber(want.cpuTemp, out.cpuTemp);
                break;
            case TopKey::error:
                ok = optionalString(want.error, out.error);
                break;
            case TopKey::fans:
                ok = readFans(out.fans);
                break;
            case TopKey::gpu:
                ok = optionalNumber(want.gpu, out.gpu);
                break;
            case TopKey::gpuTemp:
                ok = optionalNumber(want.gpuTemp, out.gpuTemp);
                break;
            case TopKey::label:
                ok = optionalString(want.label, out.label);
                break;
            case TopKey::mode: {
                std::string_view text;
                const auto mode = string(text) ? modes::fromRawValue(text) : std::optional<Mode>();
                if (mode) out.mode = *mode;
                ok = mode.has_value();
                break;
            }
            case TopKey::model:
                ok = optionalString(want.model, out.model);
                break;
            case TopKey::note:
                ok = optionalString(want.note, out.note);
                break;
            case TopKey::plugged: {
                bool plugged = false;
                ok = boolean(plugged);
                if (want.plugged) out.plugged = plugged;
                break;
            }
            case TopKey::pressure: {
                // Only a whole number in range: anything else reads as absent,
                // which simdjson's reader decides.
                double value = 0;
                ok = number(value) && value == std::floor(value) && value >= INT_MIN &&
                     value <= INT_MAX;
                if (ok && want.pressure) out.pressure = static_cast<int>(value);
                break;
            }
            case TopKey::readOnly:
                ok = optionalString(want.readOnly, out.readOnly);
                break;
            case TopKey::safety:
                ok = boolean(out.safety);
                break;
            case TopKey::target:
                ok = optionalNumber(want.target, out.target);
                break;
            case TopKey::temp:
                ok = optionalNumber(want.temp, out.temp);
                break;
            case TopKey::temps:
                ok = want.temps ? readTemps(temps) : skipPlainObject();
                if (ok && want.temps) out.temps.emplace().swap(temps);
                break;
            case TopKey::time:
                ok = number(time);
                break;
            case TopKey::unknown:
                break;
            }
            if (!ok) return false;
        } while (take(','));
        if (!take('}') || at != end) return false;
        constexpr uint32_t required = uint32_t{1} << static_cast<int>(TopKey::time) |
                                      uint32_t{1} << static_cast<int>(TopKey::busy) |
                                      uint32_t{1} << static_cast<int>(TopKey::mode) |
                                      uint32_t{1} << static_cast<int>(TopKey::safety) |
                                      uint32_t{1} << static_cast<int>(TopKey::fans);
        if ((seen & required) != required) return false;
        out.time = text::fromEpochSeconds(time);
        return true;
    }

  private:
    bool peek(char c) const { return at < end && *at == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at;
        return true;
    }

    // A string without escapes: printable ASCII other than '"' and '\\', and
    // well-formed UTF-8, the bytes a JSON reader takes as they are.
    bool string(std::string_view& text) {
        if (!take('"')) return false;
        const char* start = at;
        while (at < end && *at != '"') {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c < 0x20 || c == '\\') return false;
            if (c < 0x80) {
                ++at;
            } else if (!utf8()) {
                return false;
            }
        }
        if (at == end) return false;
        text = std::string_view(start, static_cast<size_t>(at - start));
        ++at;
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes.
    bool utf8() {
        const auto [length, valid] =
            text::utf8Sequence(std::string_view(at, static_cast<size_t>(end - at)));
        if (length < 2 || valid != length) return false;
        at += length;
        return true;
    }

    // A key and its ':', matched on the raw text as simdjson's reader does;
    // the padding after the line covers the bytes `match` reads.
    template <typename Key, typename Match> bool readKey(Key& key, Match match) {
        std::string_view text;
        if (!string(text) || !take(':')) return false;
        key = match(text.data());
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? with at most 19 digits
    // before the exponent, read exactly when the digits as a whole number are
    // at most 2^53 and the power of ten they are scaled by at most 10^22:
    // both are then exact doubles, so one multiplication or division rounds
    // correctly, as any exact reader does.
    bool number(double& out) {
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool negative = take('-');
        const char* start = at;
        uint64_t digits = 0;
        while (at < end && isDigit(*at))
            digits = digits * 10 + static_cast<unsigned>(*at++ - '0');
        const long whole = at - start;
        if (whole == 0 || (*start == '0' && whole > 1)) return false;
        long fraction = 0;
        if (take('.')) {
            const char* first = at;
            while (at < end && isDigit(*at))
                digits = digits * 10 + static_cast<unsigned>(*at++ - '0');
            fraction = at - first;
            if (fraction == 0) return false;
        }
        if (whole + fraction > 19 || digits > (uint64_t{1} << 53)) return false;
        long power = -fraction;
        if (take('e') || take('E')) {
            const bool below = take('-');
            if (!below) take('+');
            const char* first = at;
            long exponent = 0;
            while (at < end && isDigit(*at) && at - first < 4)
                exponent = exponent * 10 + (*at++ - '0');
            if (at == first || (at < end && isDigit(*at))) return false;
            power += below ? -exponent : exponent;
        }
        if (power < -22 || power > 22) return false;
        double value = static_cast<double>(digits);
        value = power < 0 ? value / powers[-power] : value * powers[power];
        out = negative ? -value : value;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool boolean(bool& out) {
        if (end - at >= 4 && std::memcmp(at, "true", 4) == 0) {
            at += 4;
            out = true;
            return true;
        }
        if (end - at >= 5 && std::memcmp(at, "false", 5) == 0) {
            at += 5;
            out = false;
            return true;
        }
        return false;
    }

    bool optionalNumber(bool wanted, std::optional<double>& field) {
        double value = 0;
        if (!number(value)) return false;
        if (wanted) field = value;
        return true;
    }

    bool optionalString(bool wanted, std::optional<std::string>& field) {
        std::string_view text;
        if (!string(text)) return false;
        if (wanted) field.emplace(text);
        return true;
    }

    // An app with "cpu", "name" and "watts", each once and nothing else.
    bool readApp(AppHeat& app) {
        if (!take('{')) return false;
        unsigned seen = 0;
        do {
            AppKey key = AppKey::unknown;
            if (!readKey(key, appKey) || key == AppKey::unknown) return false;
            const unsigned bit = 1u << static_cast<int>(key);
            if (seen & bit) return false;
            seen |= bit;
            bool ok = false;
            if (key == AppKey::name) {
                std::string_view text;
                ok = string(text);
                if (ok) app.name.assign(text);
            } else {
                ok = number(key == AppKey::watts ? app.watts : app.cpu);
            }
            if (!ok) return false;
        } while (take(','));
        return take('}') && seen == 7;
    }

    // Reads the list into `apps`, reusing the storage of its elements.
    bool readApps(std::vector<AppHeat>& apps) {
        if (!take('[')) return false;
        size_t count = 0;
        if (!take(']')) {
            do {
                if (count == apps.size()) apps.emplace_back();
                if (!readApp(apps[count])) return false;
                ++count;
            } while (take(','));
            if (!take(']')) return false;
        }
        apps.resize(count);
        return true;
    }

    // A fan with "rpm", "min" and "max", maybe "target", each once and
    // nothing else.
    bool readFan(std::vector<Status::FanInfo>& fans) {
        if (!take('{')) return false;
        unsigned seen = 0;
        double values[4] = {};
        do {
            FanKey key = FanKey::unknown;
            if (!readKey(key, fanKey) || key == FanKey::unknown) return false;
            const unsigned bit = 1u << static_cast<int>(key);
            if ((seen & bit) || !number(values[static_cast<int>(key)])) return false;
            seen |= bit;
        } while (take(','));
        if (!take('}') || (seen & 7) != 7) return false;
        const auto target = seen & 8 ? std::optional<double>(values[3]) : std::nullopt;
        fans.emplace_back(values[0], values[1], values[2], target);
        return true;
    }

    bool readFans(std::vector<Status::FanInfo>& fans) {
        fans.clear();
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!readFan(fans)) return false;
        } while (take(','));
        return take(']');
    }

    // The readings in the order the encoder writes them, each key once.
    // The map's nodes are reused for the same keys, as the sensors of one
    // Mac are the same from line to line.
    bool readTemps(std::map<std::string, double>& temps) {
        if (!take('{')) return false;
        auto kept = temps.begin();
        if (!take('}')) {
            do {
                std::string_view key;
                double reading = 0;
                if (!string(key) || !take(':') || !number(reading)) return false;
                if (kept != temps.end() && kept->first == key) {
                    kept->second = reading;
                    ++kept;
                    continue;
                }
                kept = temps.erase(kept, temps.end());
                if (!temps.empty() && !(temps.rbegin()->first < key)) return false;
                temps.emplace_hint(kept, key, reading);
            } while (take(','));
            if (!take('}')) return false;
        }
        temps.erase(kept, temps.end());
        return true;
    }

    // An object not asked for, passed over as the cut of plainTemps does.
    bool skipPlainObject() {
        if (!take('{')) return false;
        const char* close = plainObjectEnd(at, end);
        if (!close) return false;
        at = close + 1;
        return true;
    }

    const char* at;
    const char* end;
};

} // namespace

struct StatusLineDecoder::Impl {
    od::parser parser;
    StatusFields fields;
    std::string copy;
    std::vector<char> cut;
    std::vector<AppHeat> apps;
    std::map<std::string, double> readings;

    bool decode(const char* line, size_t length, size_t capacity, Status& out);
    void resetOptional(Status& out);
    bool decodeWhole(const char* line, size_t length, size_t capacity, Status& out);
};

void StatusLineDecoder::Impl::resetOptional(Status& out) {
    out.temp.reset();
    out.target.reset();
    out.error.reset();
    out.cpuTemp.reset();
    out.gpuTemp.reset();
    if (out.temps) {
        // Its nodes are reused for the next readings.
        readings.swap(*out.temps);
        out.temps.reset();
    }
    out.gpu.reset();
    out.pressure.reset();
    out.plugged.reset();
    out.label.reset();
    if (out.apps) {
        // Its storage is reused for the next list of apps.
        apps.swap(*out.apps);
        out.apps.reset();
    }
    out.model.reset();
    out.readOnly.reset();
    out.note.reset();
}

bool StatusLineDecoder::Impl::decode(const char* line, size_t length, size_t capacity,
                                     Status& out) {
    // The encoder's own lines are read by a plain scan; simdjson reads the
    // others, and decides which of them are broken.
    resetOptional(out);
    if (PlainLine(line, length).read(fields, out, apps, readings)) return true;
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
            return decodeWhole(cut.data(), head + tail, cut.size(), out);
        }
    }
    return decodeWhole(line, length, capacity, out);
}

bool StatusLineDecoder::Impl::decodeWhole(const char* line, size_t length, size_t capacity,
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
    resetOptional(out);
    const StatusFields& want = fields;

    for (auto entry : object) {
        od::field field;
        TopKey key = TopKey::unknown;
        if (std::move(entry).get(field) || !readKeyAs(field, topKey, key)) return false;
        od::value& value = field.value();
        bool ok = true;
        switch (key) {
        case TopKey::apps:
            if (want.apps) {
                const Got got = readApps(value, apps);
                ok = got != Got::broken;
                if (got == Got::value) {
                    out.apps.emplace().swap(apps);
                } else if (out.apps) {
                    apps.swap(*out.apps);
                    out.apps.reset();
                }
            } else {
                ok = passOver(value);
            }
            break;
        case TopKey::busy:
            ok = setFound(value, busy, readNumber);
            break;
        case TopKey::cpuTemp:
            ok = setIfWanted(want.cpuTemp, value, out.cpuTemp, readNumber);
            break;
        case TopKey::error:
            ok = setIfWanted(want.error, value, out.error, readString);
            break;
        case TopKey::fans: {
            const Got got = readFans(value, out.fans);
            ok = got != Got::broken;
            fansRead = got == Got::value;
            break;
        }
        case TopKey::gpu:
            ok = setIfWanted(want.gpu, value, out.gpu, readNumber);
            break;
        case TopKey::gpuTemp:
            ok = setIfWanted(want.gpuTemp, value, out.gpuTemp, readNumber);
            break;
        case TopKey::label:
            ok = setIfWanted(want.label, value, out.label, readString);
            break;
        case TopKey::mode:
            ok = setFound(value, mode, readMode);
            break;
        case TopKey::model:
            ok = setIfWanted(want.model, value, out.model, readString);
            break;
        case TopKey::note:
            ok = setIfWanted(want.note, value, out.note, readString);
            break;
        case TopKey::plugged:
            ok = setIfWanted(want.plugged, value, out.plugged, readBool);
            break;
        case TopKey::pressure:
            ok = setIfWanted(want.pressure, value, out.pressure, readInteger);
            break;
        case TopKey::readOnly:
            ok = setIfWanted(want.readOnly, value, out.readOnly, readString);
            break;
        case TopKey::safety:
            ok = setFound(value, safety, readBool);
            break;
        case TopKey::target:
            ok = setIfWanted(want.target, value, out.target, readNumber);
            break;
        case TopKey::temp:
            ok = setIfWanted(want.temp, value, out.temp, readNumber);
            break;
        case TopKey::temps:
            if (want.temps) {
                std::map<std::string, double> temps;
                const Got got = readTemps(value, temps);
                ok = got != Got::broken;
                if (got == Got::value) {
                    out.temps = std::move(temps);
                } else {
                    out.temps.reset();
                }
            } else {
                ok = passOver(value);
            }
            break;
        case TopKey::time:
            ok = setFound(value, time, readNumber);
            break;
        case TopKey::unknown:
            ok = wellFormed(value);
            break;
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

// ---- The log files ----

namespace {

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

// A line in a block's buffer, with the readable bytes from its start.
struct LineSpan {
    const char* start;
    size_t length;
    size_t capacity;
};

// The whole lines of one read from a file, and their records once decoded.
struct Block {
    /// The most a read takes unless a line is longer.
    static constexpr size_t readSize = size_t{4} << 20;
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
    // The next line no thread has claimed yet.
    std::atomic<size_t> next{0};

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
    explicit LineReader(std::vector<std::string> files_) : files(std::move(files_)) {}
    ~LineReader() {
        if (fd >= 0) ::close(fd);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Fills `block` with the next lines; false when the files are done.
    bool next(Block& block) {
        block.lines.clear();
        while (block.lines.empty()) {
            if (fd < 0 && !openNext()) return false;
            fill(block);
        }
        return true;
    }

  private:
    bool openNext() {
        while (fd < 0 && nextFile < files.size()) {
            fd = ::open(files[nextFile++].c_str(), O_RDONLY | O_CLOEXEC);
        }
        struct stat info {};
        unread = fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
        tail = nullptr;
        tailBlock = nullptr;
        tailLength = 0;
        skipping = false;
        return fd >= 0;
    }

    void fill(Block& block) {
        // Room for the carried line and the rest of the file, so that the
        // read that finds its end needs no more.
        const size_t wanted = std::max(
            tailLength + 1,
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
                const ssize_t n = ::read(fd, block.data() + filled, block.size() - filled);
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
            const size_t newline =
                static_cast<size_t>(static_cast<const char*>(found) - block.data());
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

    std::vector<std::string> files;
    size_t nextFile = 0;
    int fd = -1;
    size_t unread = 0;          // bytes of the file not read yet, as it was opened
    const char* tail = nullptr; // the unfinished line, in the block filled last
    const Block* tailBlock = nullptr;
    size_t tailLength = 0;
    bool skipping = false;
};

// Decodes blocks on the calling thread and, for big blocks on a machine with
// more than one processor, on one helper thread beside it. Both take runs of
// lines from the same block until none is left, so neither idles while the
// other still works; each record lands in its line's place, so the order
// stays that of the file.
class Decoders {
  public:
    Decoders(const StatusFields& fields, Instant start, Instant end)
        : own(fields), helperDecoder(fields), from(start), to(end),
          twoThreads(std::thread::hardware_concurrency() > 1) {}

    ~Decoders() {
        if (!helper.joinable()) return;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        helper.join();
    }
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;

    /// Starts decoding `block`, whose lines are read; on the helper if it
    /// is big enough to share.
    void start(Block& block) {
        const size_t count = block.lines.size();
        while (block.records.size() < count) {
            block.records.emplace_back(Instant{}, std::nullopt, 0, Mode::automatic, std::nullopt,
                                       false, std::vector<Status::FanInfo>{});
        }
        block.taken.assign(count, 0);
        block.next.store(0, std::memory_order_relaxed);
        if (!twoThreads || count < minShared || !startHelper()) return;
        {
            const std::lock_guard lock(mutex);
            job = &block;
            helperBusy = true;
        }
        wake.notify_one();
    }

    /// Decodes what is left of `block` on this thread and waits until the
    /// helper has finished its part.
    void finish(Block& block) {
        work(block, own);
        if (!helper.joinable()) return;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return !helperBusy; });
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }

  private:
    // Below this a block is not worth waking the helper for.
    static constexpr size_t minShared = 256;
    // Lines taken at a time: few enough that both threads end close together.
    static constexpr size_t run = 32;

    bool startHelper() {
        if (helper.joinable()) return true;
        try {
            helper = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            twoThreads = false; // no thread to be had: all on this one
        }
        return helper.joinable();
    }

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || job; });
            if (stopping) return;
            Block& block = *std::exchange(job, nullptr);
            lock.unlock();
            try {
                work(block, helperDecoder);
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                lock.unlock();
            }
            lock.lock();
            helperBusy = false;
            done.notify_one();
        }
    }

    void work(Block& block, StatusLineDecoder& decoder) {
        const size_t count = block.lines.size();
        for (;;) {
            const size_t first = block.next.fetch_add(run, std::memory_order_relaxed);
            if (first >= count) return;
            const size_t last = std::min(first + run, count);
            for (size_t i = first; i < last; ++i) {
                const LineSpan& line = block.lines[i];
                Status& record = block.records[i];
                block.taken[i] =
                    decoder.decodeInPlace(line.start, line.length, line.capacity, record) &&
                    record.time >= from && record.time <= to;
            }
        }
    }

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
        files::writeAll(fd, line);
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
    for (auto& name : names)
        name = dir + "/" + name;

    // Reading the next block overlaps decoding the current one, and the
    // records are handed over one at a time, in file order, on this thread
    // while the helper goes on with the next block.
    LineReader reader(std::move(names));
    Block blocks[2];
    Decoders decoders(fields, start, end);
    Block* current = &blocks[0];
    Block* following = &blocks[1];
    if (!reader.next(*current)) return;
    decoders.start(*current);
    for (;;) {
        const bool more = reader.next(*following);
        decoders.finish(*current);
        if (more) decoders.start(*following);
        current->deliver(each);
        if (!more) return;
        std::swap(current, following);
    }
}

std::vector<Status> DailyLog::read(Instant start, Instant end) const {
    std::vector<Status> records;
    stream(start, end, StatusFields::all(), [&](const Status& s) { records.push_back(s); });
    return records;
}
