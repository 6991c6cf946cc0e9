#include "FanCore/Telemetry/DailyLog/PlainLine.h"

#include "FanCore/Telemetry/DailyLog/StatusKeys.h"
#include "FanCore/Text/Json.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dailylog {

namespace {

// Sixteen bytes at a time, in the vector registers every x86-64 and arm64
// processor has (SSE2, NEON).
using Bytes = unsigned char __attribute__((vector_size(16)));
using Signed = signed char __attribute__((vector_size(16)));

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

// The '}' that closes the object whose members start at `from`, when every
// byte before it is plain: no '\\', so that each '"' opens or closes a
// string, and no '{' or '[', so that the first '}' outside a string is the
// closing one. Null when there is no such '}' before `end`. The chip sensors
// are two thirds of a line; a reader that does not want them passes over
// them this way, sixteen bytes at a time.
const char* plainObjectEnd(const char* from, const char* end) {
    Bytes quotes{}; // per byte lane, whether it saw an odd number of '"'
    const char* at = from;
    // '[', '\\', ']', '{', '|' and '}' differ from each other only in bits
    // 0x20 and 0x03: each stops this scan, and the one after it tells them
    // apart. Four loads a turn keep one test and one branch per 64 bytes.
    const auto stops = [](Bytes bytes) { return (Bytes)(((bytes | 0x20) - 0x7B) < 3); };
    for (; end - at >= 64; at += 64) {
        const Bytes a = load(at), b = load(at + 16), c = load(at + 32), d = load(at + 48);
        if (any(stops(a) | stops(b) | stops(c) | stops(d))) break;
        quotes ^= (Bytes)((a == '"') ^ (b == '"') ^ (c == '"') ^ (d == '"'));
    }
    for (; end - at >= 16; at += 16) {
        const Bytes bytes = load(at);
        if (any(stops(bytes))) break;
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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A key as it stands in a line, with its quotes and the ':' after it: the
// first `length` bytes of `text`, which `mask` selects.
struct QuotedKey {
    unsigned char text[16];
    unsigned char mask[16];
    size_t length;
};

template <typename Key> constexpr QuotedKey quoted(Key key) {
    const std::string_view w = word(key);
    QuotedKey quotedKey{};
    quotedKey.length = w.size() + 3;
    quotedKey.text[0] = '"';
    for (size_t i = 0; i < w.size(); ++i)
        quotedKey.text[i + 1] = static_cast<unsigned char>(w[i]);
    quotedKey.text[w.size() + 1] = '"';
    quotedKey.text[w.size() + 2] = ':';
    for (size_t i = 0; i < quotedKey.length; ++i)
        quotedKey.mask[i] = 0xFF;
    return quotedKey;
}

template <typename Key, size_t... index>
constexpr std::array<QuotedKey, sizeof...(index)> quotedKeys(std::index_sequence<index...>) {
    return {quoted(static_cast<Key>(index))...};
}

template <typename Key>
inline constexpr auto
    quotedKeyTable = quotedKeys<Key>(std::make_index_sequence<static_cast<size_t>(Key::unknown)>{});

template <typename Key> const QuotedKey& quotedKey(Key key) {
    return quotedKeyTable<Key>[static_cast<size_t>(key)];
}

// The keys of a fan and of an app in the order the encoder writes them.
constexpr FanKey fanKeyOrder[] = {FanKey::max, FanKey::min, FanKey::rpm, FanKey::target};
constexpr AppKey appKeyOrder[] = {AppKey::cpu, AppKey::name, AppKey::watts};

// A cursor over one line, with a reader for each value of the plain form.
class PlainLine {
  public:
    PlainLine(const char* line, size_t length, DecodeStorage& storage)
        : at(line), end(line + length), unescaped(storage.unescaped), keyAfter(storage.keyAfter) {}

    /// As readPlainLine.
    bool read(const StatusFields& want, Status& out, std::vector<AppHeat>& apps,
              std::map<std::string, double>& temps) {
        if (!take('{') || peek('}')) return false;
        uint32_t seen = 0;
        double time = 0;
        TopKey previous = TopKey::unknown;
        do {
            TopKey key = TopKey::unknown;
            TopKey& expected = keyAfter[static_cast<size_t>(previous)];
            if (!readKey(key, expected, topKey)) return false;
            expected = previous = key;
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
            case TopKey::rule:
                ok = optionalString(want.rule, out.rule);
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

    // A string as the encoder writes it: printable ASCII, well-formed UTF-8
    // (the bytes a JSON reader takes as they are) and the escapes of '"',
    // '\\' and control characters. Text with an escape is unescaped into
    // `unescaped`, which `text` then views until the next string.
    bool string(std::string_view& text) {
        if (!take('"')) return false;
        const char* const start = at;
        const char* p = at;
        for (;;) {
            p = plainRunEnd(p, end);
            if (p >= end) return false;
            if (*p == '"') break;
            if (*p == '\\') {
                at = unescape(start, p, end, unescaped);
                text = unescaped;
                return at != nullptr;
            }
            p = utf8(p, end);
            if (!p) return false; // a control character or bad UTF-8
        }
        text = std::string_view(start, static_cast<size_t>(p - start));
        at = p + 1;
        return true;
    }

    // The well-formed UTF-8 sequence of two to four bytes at `p`: where it
    // ends, or null.
    static const char* utf8(const char* p, const char* end) {
        const auto [length, valid] =
            text::utf8Sequence(std::string_view(p, static_cast<size_t>(end - p)));
        return length >= 2 && valid == length ? p + length : nullptr;
    }

    // The string that starts at `start` and has its first escape at `p`,
    // unescaped into `text`: where the string ends after its closing quote,
    // or null. Apart from the road of strings without escapes, which are
    // nearly all of them.
    static const char* unescape(const char* start, const char* p, const char* end,
                                std::string& text) {
        text.assign(start, p);
        for (;;) {
            const char* const run = p;
            p = plainRunEnd(p, end);
            if (p >= end) return nullptr;
            text.append(run, p);
            if (*p == '"') return p + 1;
            if (*p == '\\') {
                p = escape(p, end, text);
            } else {
                const char* const sequence = p;
                p = utf8(p, end);
                if (p) text.append(sequence, p);
            }
            if (!p) return nullptr;
        }
    }

    // Appends the byte that the escape at `p` stands for to `text` and answers
    // where the escape ends: \" \\ \/ \b \f \n \r \t, or \u00XX for ASCII.
    // Null for any other escape (\u beyond ASCII, surrogates), which is left to
    // simdjson.
    static const char* escape(const char* p, const char* end, std::string& text) {
        static constexpr std::string_view letters = "\"\\/bfnrt", bytes = "\"\\/\b\f\n\r\t";
        if (end - p < 2) return nullptr;
        if (const size_t i = letters.find(p[1]); i != std::string_view::npos) {
            text += bytes[i];
            return p + 2;
        }
        if (end - p < 6 || p[1] != 'u' || p[2] != '0' || p[3] != '0') return nullptr;
        const int high = hexDigit(p[4]), low = hexDigit(p[5]);
        if (high < 0 || high > 7 || low < 0) return nullptr;
        text += static_cast<char>(high * 16 + low);
        return p + 6;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        const char lower = static_cast<char>(c | 0x20);
        if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
        return -1;
    }

    // Where the run of plain bytes from `p` ends: printable ASCII other than
    // '"' and '\\', read sixteen bytes at a time. At `end` or past it when
    // the run reaches it, which the padding allows.
    static const char* plainRunEnd(const char* p, const char* end) {
        for (; p < end; p += 16) {
            const Bytes bytes = load(p);
            // Signed, the bytes from 0x80 up are below 0x20 as well.
            const Bytes stops =
                (Bytes)((Signed)bytes < 0x20) | (Bytes)(bytes == '"') | (Bytes)(bytes == '\\');
            uint64_t halves[2];
            std::memcpy(halves, &stops, sizeof halves);
            if (halves[0]) return p + __builtin_ctzll(halves[0]) / 8;
            if (halves[1]) return p + 8 + __builtin_ctzll(halves[1]) / 8;
        }
        return p;
    }

    // A known key and its ':'. A key is matched on its raw text, which needs
    // no scan for the closing quote: a match is a plain word and the quote
    // after it. `expected`, the key that stood here in the last line, is
    // tried first, as sixteen bytes at once. The padding after the line
    // covers the bytes both read.
    template <typename Key, typename Match> bool readKey(Key& key, Key expected, Match match) {
        if (expected != Key::unknown) {
            const QuotedKey& quoted = quotedKey(expected);
            Bytes text, mask;
            std::memcpy(&text, quoted.text, sizeof text);
            std::memcpy(&mask, quoted.mask, sizeof mask);
            if (end - at >= static_cast<ptrdiff_t>(quoted.length) &&
                !any((load(at) ^ text) & mask)) {
                key = expected;
                at += quoted.length;
                return true;
            }
        }
        if (!take('"')) return false;
        key = match(at);
        if (key == Key::unknown) return false;
        at += word(key).size() + 1;
        return take(':');
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? with at most 19 digits
    // before the exponent, read exactly when the digits as a whole number are
    // at most 2^53 and the power of ten they are scaled by at most 10^22:
    // both are then exact doubles, so one multiplication or division rounds
    // correctly, as any exact reader does.
    [[gnu::always_inline]] bool number(double& out) {
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool negative = take('-');
        const char* const start = at;
        uint64_t digits = 0;
        at = readDigits(at, digits);
        const long whole = at - start;
        if (whole == 0 || (*start == '0' && whole > 1)) return false;
        long fraction = 0;
        if (take('.')) {
            const char* const first = at;
            at = readDigits(at, digits);
            fraction = at - first;
            if (fraction == 0) return false;
        }
        if (whole + fraction > 19 || digits > (uint64_t{1} << 53)) return false;
        long power = -fraction;
        if (at < end && (*at | 0x20) == 'e') {
            ++at;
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

    // Appends the run of digits from `p` to `digits`; answers where it ends,
    // at the latest at `end`, which is not a digit.
    static const char* readDigits(const char* p, uint64_t& digits) {
        uint64_t value = digits;
        while (isDigit(*p))
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        digits = value;
        return p;
    }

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
        size_t index = 0;
        do {
            AppKey key = AppKey::unknown;
            const AppKey expected = index < std::size(appKeyOrder) ? appKeyOrder[index++] : key;
            if (!readKey(key, expected, appKey)) return false;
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
        size_t index = 0;
        do {
            FanKey key = FanKey::unknown;
            const FanKey expected = index < std::size(fanKeyOrder) ? fanKeyOrder[index++] : key;
            if (!readKey(key, expected, fanKey)) return false;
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

    // An object not asked for, passed over by its plain end.
    bool skipPlainObject() {
        if (!take('{')) return false;
        const char* close = plainObjectEnd(at, end);
        if (!close) return false;
        at = close + 1;
        return true;
    }

    const char* at;
    const char* end;
    std::string& unescaped; // the text of the last string with an escape
    TopKeyOrder& keyAfter;
};

} // namespace

bool readPlainLine(const char* line, size_t length, const StatusFields& want, Status& out,
                   DecodeStorage& storage) {
    // A run of digits then stops at the line's end without a test per digit.
    // The stream's lines end at a line feed or the padding; any other line
    // that a digit follows is left to simdjson.
    if (isDigit(line[length])) return false;
    return PlainLine(line, length, storage).read(want, out, storage.apps, storage.temps);
}

} // namespace dailylog
