/*
 * Carries the service's record to and from its JSON file. On the way out the numbers are checked,
 * the object is built and its text goes to a temporary file that is renamed over the real one; an
 * empty text stands for a failed encoding and stops the write. On the way in the text is parsed,
 * the required keys are checked first, and the optional ones are then filled in one by one. The
 * fans' mean share is a separate calculation on the same fan values.
 */
#include "FanCore/Control/Status.h"

#include "FanCore/Text/Files.h"
#include "FanCore/Text/Json.h"

#include <algorithm>
#include <cerrno>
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

// An absent value passes, because its key is left out of the JSON.
bool finite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

// Needed because the JSON library writes NaN and infinity as null, which decode() would then
// refuse or read as absent. The numbers inside `apps` are not looked at here; encoded() gives up
// on those when appHeatToJson answers absent.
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

// Leaves the key out when absent, rather than writing null.
void put(json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = *value;
}

void put(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Absent unless rpm, min and max are all numbers. A missing or mistyped target only leaves the fan
// without one.
std::optional<Status::FanInfo> fanFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto rpm = text::numberMember(value, "rpm");
    const auto min = text::numberMember(value, "min");
    const auto max = text::numberMember(value, "max");
    if (!rpm || !min || !max) return std::nullopt;
    return Status::FanInfo(*rpm, *min, *max, text::numberMember(value, "target"));
}

} // namespace

std::string Status::encoded() const {
    if (!allFinite(*this)) return {};
    // The library's default object keeps its keys sorted, so the order of the assignments below
    // does not shape the output.
    json object = json::object();
    // An empty list is written as [] and so stays distinct from an absent one.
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
    put(object, "rule", rule);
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

// An exception leaving a noexcept function would end the process, so encoding runs inside the try.
void Status::write(const std::string& file) const noexcept {
    try {
        writeEncoded(file, encoded());
    } catch (...) {
        // Out of memory while encoding: this second is not written.
    }
}

void Status::writeEncoded(const std::string& file, std::string_view data) noexcept {
    try {
        if (data.empty()) return;
        // Beside the target, so that the rename stays within one folder and can swap the files in
        // one step.
        const std::string temporary = file + ".tmp";
        // O_TRUNC drops whatever an interrupted write left in the temporary file.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // fchmod sets the mode the umask may have narrowed, and fixes a stale
        // temporary file left with another mode.
        const bool written = ::fchmod(fd, 0644) == 0 && files::writeAll(fd, data);
        // A statement of its own, so the descriptor is closed even after a failed write. Its
        // result counts because some write errors only show up at close.
        const bool closed = ::close(fd) == 0;
        // The order of the conditions matters: the rename is tried only after a complete write and
        // a good close. After any failure the temporary file is removed and the old file stays.
        if (!written || !closed || std::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
        }
    } catch (...) {
        // Out of memory: this second is not written.
    }
}

std::optional<Status> Status::decode(std::string_view data) {
    const auto parsed = text::parseJson(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& object = *parsed;

    const auto time = text::numberMember(object, "time");
    const auto busy = text::numberMember(object, "busy");
    const json& modeValue = text::member(object, "mode");
    const json& safetyValue = text::member(object, "safety");
    const json& fansValue = text::member(object, "fans");
    // A missing key fails these type checks just as a null or mistyped one does.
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
        // Fans are required, so one bad entry refuses the whole record instead of shifting the
        // positions of the others.
        if (!fan) return std::nullopt;
        fans.push_back(*fan);
    }

    Status status(text::fromEpochSeconds(*time), text::numberMember(object, "temp"), *busy, *mode,
                  text::numberMember(object, "target"), safetyValue.get<bool>(), std::move(fans),
                  text::stringMember(object, "error"));
    status.cpuTemp = text::numberMember(object, "cpuTemp");
    status.gpuTemp = text::numberMember(object, "gpuTemp");
    // All or nothing: one reading that is not a finite number leaves the whole map absent, while
    // the record still decodes.
    if (const json& value = text::member(object, "temps"); value.is_object()) {
        std::map<std::string, double> temps;
        bool valid = true;
        for (const auto& [key, reading] : value.items()) {
            const auto d = text::finiteNumber(reading);
            if (!d) {
                valid = false;
                break;
            }
            temps[key] = *d;
        }
        if (valid) status.temps = std::move(temps);
    }
    status.gpu = text::numberMember(object, "gpu");
    // Takes 3.0 as 3, but reads 2.5 or 1e12 as absent.
    status.pressure = text::wholeMember(object, "pressure");
    status.plugged = text::booleanMember(object, "plugged");
    status.label = text::stringMember(object, "label");
    // Handled like `temps`: one bad entry drops the list, not the record.
    if (const json& value = text::member(object, "apps"); value.is_array()) {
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
    status.model = text::stringMember(object, "model");
    status.readOnly = text::stringMember(object, "readOnly");
    status.note = text::stringMember(object, "note");
    status.rule = text::stringMember(object, "rule");
    return status;
}

std::optional<Status> Status::read(const std::string& file) {
    const auto data = files::readAll(file);
    if (!data) return std::nullopt;
    return decode(*data);
}

std::optional<double> fanShare(const std::vector<Status::FanInfo>& fans) {
    if (fans.empty()) return std::nullopt;
    double sum = 0;
    for (const auto& fan : fans) {
        // Written as a negated comparison so that a NaN limit is refused too. One such fan makes
        // the whole answer absent.
        if (!(fan.max > fan.min) || !std::isfinite(fan.rpm)) return std::nullopt;
        // With a range of 1000 to 5000, 2000 rpm gives 0.25, and 0 rpm gives 0 instead of a
        // negative share.
        sum += std::clamp((fan.rpm - fan.min) / (fan.max - fan.min), 0.0, 1.0);
    }
    return sum / double(fans.size());
}
