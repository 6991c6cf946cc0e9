#include "ventara/Reports/AppsCommand.h"

#include "FanCore/HeatTest/Report.h"
#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Number.h"
#include "ventara/Console/Console.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

namespace {

// The ranking's window below the hottest temperature.
constexpr double hotRange = 10;
// Programs listed in each ranking.
constexpr size_t listed = 10;

// The seconds that may still be within hotRange of the hottest, in order, as
// a compact byte tape: the hottest is known only at the end, and the ranking
// must add their watts in the order they came to give the very sums of a
// list of every second. A second colder than the hottest so far less
// hotRange can never be hot and is not kept.
//
// A second: its temperature (8 bytes), its number of programs, then per
// program the name's number and watts and CPU share as values (below); the
// numbers are LEB128 varints. The service writes watts to 0.01 and CPU to
// 0.1, so a value is mostly an exact multiple that takes two or three bytes.
class HotSeconds {
  public:
    void add(double temp, const std::vector<AppHeat>& apps) {
        hottest_ = std::max(hottest_, temp);
        if (temp < hottest_ - hotRange) return;
        putRaw(temp);
        putVarint(apps.size());
        for (const auto& app : apps) {
            putVarint(nameNumber(app.name));
            putValue(app.watts, 100);
            putValue(app.cpu, 10);
        }
    }

    /// The sums over the seconds at or above the hottest less hotRange.
    HeatTest::AppHeatSums sums() {
        HeatTest::AppHeatSums sums;
        const double threshold = hottest_ - hotRange;
        read_ = 0;
        while (read_ < tape_.size()) {
            const bool hot = getRaw() >= threshold;
            if (hot) sums.sample();
            for (uint64_t count = getVarint(); count > 0; --count) {
                const auto& name = names_[getVarint()];
                const double watts = getValue(100);
                const double cpu = getValue(10);
                if (hot) sums.program(name, watts, cpu);
            }
        }
        return sums;
    }

  private:
    uint64_t nameNumber(const std::string& name) {
        const auto [at, added] = numbers_.try_emplace(name, names_.size());
        if (added) names_.push_back(name);
        return at->second;
    }

    void putVarint(uint64_t value) {
        while (value >= 0x80) {
            tape_.push_back(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        tape_.push_back(static_cast<uint8_t>(value));
    }
    uint64_t getVarint() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = tape_[read_++];
            value |= uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return value;
        }
    }

    void putRaw(double value) {
        const auto bits = std::bit_cast<uint64_t>(value);
        for (int i = 0; i < 64; i += 8)
            tape_.push_back(static_cast<uint8_t>(bits >> i));
    }
    double getRaw() {
        uint64_t bits = 0;
        for (int i = 0; i < 64; i += 8)
            bits |= uint64_t(tape_[read_++]) << i;
        return std::bit_cast<double>(bits);
    }

    // A value that is exactly k / scale for a small integer k is kept as k
    // (zigzag, shifted left, low bit 0); any other as its 8 raw bytes after
    // a 1. Exactly means bit for bit, so even -0.0 comes back as it was.
    void putValue(double value, double scale) {
        const double scaled = std::round(value * scale);
        if (std::fabs(scaled) < 0x1p40) {
            const auto k = static_cast<int64_t>(scaled);
            if (std::bit_cast<uint64_t>(static_cast<double>(k) / scale) ==
                std::bit_cast<uint64_t>(value)) {
                const uint64_t zigzag = (static_cast<uint64_t>(k) << 1) ^ uint64_t(k >> 63);
                putVarint(zigzag << 1);
                return;
            }
        }
        putVarint(1);
        putRaw(value);
    }
    double getValue(double scale) {
        const uint64_t code = getVarint();
        if (code & 1) return getRaw();
        const uint64_t zigzag = code >> 1;
        const auto k = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
        return static_cast<double>(k) / scale;
    }

    double hottest_ = -std::numeric_limits<double>::infinity();
    // A deque grows in blocks without moving what it holds, so a long tape
    // never needs twice its size while growing.
    std::deque<uint8_t> tape_;
    size_t read_ = 0;
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint64_t> numbers_;
};

} // namespace

std::optional<std::string> appsReport(const DailyLog& log, Instant now, double hours) {
    // Each record is one logged second, a sample of the heat test's ranking
    // with temp 0, pressure 0 and no programs where the record has none.
    size_t records = 0, heavy = 0;
    double hottest = -std::numeric_limits<double>::infinity();
    HeatTest::AppHeatSums all;
    HotSeconds hot;
    static const std::vector<AppHeat> none;

    StatusFields fields = StatusFields::none();
    fields.temp = fields.pressure = fields.apps = true;
    const Instant start = now - std::chrono::duration<double>(hours * 3600);
    log.stream(start, now, fields, [&](const Status& record) {
        const double temp = record.temp.value_or(0);
        const auto& apps = record.apps ? *record.apps : none;
        ++records;
        if (record.pressure && *record.pressure >= ThermalPressure::heavy) ++heavy;
        hottest = std::max(hottest, temp);
        all.add(apps);
        hot.add(temp, apps);
    });
    if (records == 0) return std::nullopt;

    return "Apps by heat, last " + text::whole(hours) + " h (" + std::to_string(records) +
           " s logged; max " + text::format("%.1f", hottest) + " °C; heavy pressure " +
           std::to_string(heavy) + " s)\n\nAll the time:\n" +
           HeatTest::appTable(all.ranked(listed)) +
           "\nWhen the chip was within 10 °C of its hottest:\n" +
           HeatTest::appTable(hot.sums().ranked(listed)) + "\n";
}

std::string noLogLines(double hours, const std::string& dir) {
    return "no log lines in the last " + text::shortest(hours) + " h at " + dir +
           " (v3 fan service installed?)";
}

int appsCommand(const std::vector<std::string>& args) {
    const auto hours = text::number(args.size() > 1 ? args[1] : "24");
    // Written so that nan fails too.
    if (!hours || !(*hours > 0 && *hours <= 168)) fail("apps [hours 1-168]", 2);
    const DailyLog log(std::string(DailyLog::defaultDir), 7);
    const auto report = appsReport(log, text::now(), *hours);
    if (!report) fail(noLogLines(*hours, log.dir), 1);
    std::fwrite(report->data(), 1, report->size(), stdout);
    return 0;
}
