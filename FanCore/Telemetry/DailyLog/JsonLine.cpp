#include "FanCore/Telemetry/DailyLog/JsonLine.h"

#include "FanCore/Telemetry/DailyLog/StatusKeys.h"
#include "FanCore/Text/Number.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dailylog {

namespace od = simdjson::ondemand;

static_assert(StatusLineDecoder::padding >= simdjson::SIMDJSON_PADDING);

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

} // namespace

bool JsonLineReader::read(const StatusFields& want, const char* line, size_t length,
                          size_t capacity, Status& out, DecodeStorage& storage) {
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
    storage.clearOptional(out);

    for (auto entry : object) {
        od::field field;
        TopKey key = TopKey::unknown;
        if (std::move(entry).get(field) || !readKeyAs(field, topKey, key)) return false;
        od::value& value = field.value();
        bool ok = true;
        switch (key) {
        case TopKey::apps:
            if (want.apps) {
                const Got got = readApps(value, storage.apps);
                ok = got != Got::broken;
                if (got == Got::value) {
                    out.apps.emplace().swap(storage.apps);
                } else if (out.apps) {
                    storage.apps.swap(*out.apps);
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
        case TopKey::rule:
            ok = setIfWanted(want.rule, value, out.rule, readString);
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

} // namespace dailylog
