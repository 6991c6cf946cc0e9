#include "FanCore/Control/Status.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Json.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Status::Status(Instant time_, std::optional<double> temp_, double busy_, Mode mode_,
               std::optional<double> target_, bool safety_, std::vector<FanInfo> fans_,
               std::optional<std::string> error_)
    : time(time_), temp(temp_), busy(busy_), mode(mode_), target(target_), safety(safety_),
      fans(std::move(fans_)), error(std::move(error_)) {}

namespace {

using nlohmann::json;

bool finite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

bool allFinite(const Status& s) {
    if (!std::isfinite(text::epochSeconds(s.time)) || !std::isfinite(s.busy)) return false;
    if (!finite(s.temp) || !finite(s.target) || !finite(s.cpuTemp) || !finite(s.gpuTemp) ||
        !finite(s.gpu)) {
        return false;
    }
    for (const auto& fan : s.fans) {
        if (!std::isfinite(fan.rpm) || !std::isfinite(fan.min) || !std::isfinite(fan.max) ||
            !finite(fan.target)) {
            return false;
        }
    }
    if (s.temps) {
        for (const auto& [key, value] : *s.temps) {
            if (!std::isfinite(value)) return false;
        }
    }
    return true;
}

void put(json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = *value;
}

void put(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// A finite number, or absent for any other JSON value.
std::optional<double> number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// The value of `key`, or null when the key is missing.
const json& member(const json& object, const char* key) {
    static const json null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::optional<double> optionalNumber(const json& object, const char* key) {
    return number(member(object, key));
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<Status::FanInfo> fanFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto rpm = optionalNumber(value, "rpm");
    const auto min = optionalNumber(value, "min");
    const auto max = optionalNumber(value, "max");
    if (!rpm || !min || !max) return std::nullopt;
    return Status::FanInfo(*rpm, *min, *max, optionalNumber(value, "target"));
}

// An integer in the range of int written as any JSON number (2 or 2.0).
std::optional<int> integer(const json& value) {
    const auto d = number(value);
    if (!d || *d != std::floor(*d) || *d < INT_MIN || *d > INT_MAX) return std::nullopt;
    return static_cast<int>(*d);
}

} // namespace

std::string Status::encoded() const {
    if (!allFinite(*this)) return {};
    json object = json::object();
    if (apps) {
        json list = json::array();
        for (const auto& app : *apps) {
            auto encodedApp = appHeatToJson(app);
            if (!encodedApp) return {};
            list.push_back(std::move(*encodedApp));
        }
        object["apps"] = std::move(list);
    }
    object["busy"] = busy;
    put(object, "cpuTemp", cpuTemp);
    put(object, "error", error);
    json fanList = json::array();
    for (const auto& fan : fans) {
        json entry = {{"max", fan.max}, {"min", fan.min}, {"rpm", fan.rpm}};
        put(entry, "target", fan.target);
        fanList.push_back(std::move(entry));
    }
    object["fans"] = std::move(fanList);
    put(object, "gpu", gpu);
    put(object, "gpuTemp", gpuTemp);
    put(object, "label", label);
    object["mode"] = std::string(modes::rawValue(mode));
    put(object, "model", model);
    put(object, "note", note);
    if (plugged) object["plugged"] = *plugged;
    if (pressure) object["pressure"] = *pressure;
    put(object, "readOnly", readOnly);
    object["safety"] = safety;
    put(object, "target", target);
    put(object, "temp", temp);
    if (temps) {
        json map = json::object();
        for (const auto& [key, value] : *temps)
            map[key] = value;
        object["temps"] = std::move(map);
    }
    object["time"] = text::epochSeconds(time);
    return text::dumpJson(object);
}

void Status::write(const std::string& file) const noexcept {
    try {
        const std::string data = encoded();
        if (data.empty()) return;
        const std::string temporary = file + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // fchmod sets the mode the umask may have narrowed, and fixes a stale
        // temporary file left with another mode.
        const bool written = ::fchmod(fd, 0644) == 0 && files::writeAll(fd, data);
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
        }
    } catch (...) {
        // Out of memory while encoding: this second is not written.
    }
}

std::optional<Status> Status::decode(std::string_view data) {
    const auto parsed = text::parseJson(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& object = *parsed;

    const auto time = optionalNumber(object, "time");
    const auto busy = optionalNumber(object, "busy");
    const json& modeValue = member(object, "mode");
    const json& safetyValue = member(object, "safety");
    const json& fansValue = member(object, "fans");
    if (!time || !busy || !modeValue.is_string() || !safetyValue.is_boolean() ||
        !fansValue.is_array()) {
        return std::nullopt;
    }
    const auto mode = modes::fromRawValue(modeValue.get_ref<const std::string&>());
    if (!mode) return std::nullopt;
    std::vector<FanInfo> fans;
    fans.reserve(fansValue.size());
    for (const json& entry : fansValue) {
        auto fan = fanFromJson(entry);
        if (!fan) return std::nullopt;
        fans.push_back(*fan);
    }

    Status status(text::fromEpochSeconds(*time), optionalNumber(object, "temp"), *busy, *mode,
                  optionalNumber(object, "target"), safetyValue.get<bool>(), std::move(fans),
                  optionalString(object, "error"));
    status.cpuTemp = optionalNumber(object, "cpuTemp");
    status.gpuTemp = optionalNumber(object, "gpuTemp");
    if (const json& value = member(object, "temps"); value.is_object()) {
        std::map<std::string, double> temps;
        bool valid = true;
        for (const auto& [key, reading] : value.items()) {
            const auto d = number(reading);
            if (!d) {
                valid = false;
                break;
            }
            temps[key] = *d;
        }
        if (valid) status.temps = std::move(temps);
    }
    status.gpu = optionalNumber(object, "gpu");
    status.pressure = integer(member(object, "pressure"));
    if (const json& value = member(object, "plugged"); value.is_boolean()) {
        status.plugged = value.get<bool>();
    }
    status.label = optionalString(object, "label");
    if (const json& value = member(object, "apps"); value.is_array()) {
        std::vector<AppHeat> apps;
        apps.reserve(value.size());
        bool valid = true;
        for (const json& entry : value) {
            auto app = appHeatFromJson(entry);
            if (!app) {
                valid = false;
                break;
            }
            apps.push_back(std::move(*app));
        }
        if (valid) status.apps = std::move(apps);
    }
    status.model = optionalString(object, "model");
    status.readOnly = optionalString(object, "readOnly");
    status.note = optionalString(object, "note");
    return status;
}

std::optional<Status> Status::read(const std::string& file) {
    const auto data = files::readAll(file);
    if (!data) return std::nullopt;
    return decode(*data);
}
