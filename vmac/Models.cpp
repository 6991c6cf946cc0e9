#include "vmac/Models.h"

#include "FanCore/SMC/SMCKeyTable.h"
#include "FanCore/SMC/SMCValue.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace vmac {

namespace {

// A fixed hash of a number into [0, 1) (SplitMix64's finaliser), so every
// start of the virtual Mac has the same sensor spread.
double unitHash(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return double(x >> 11) / double(uint64_t(1) << 53);
}

// Sensors of one group: keys prefix + two hex digits from 01, with gains
// spread over [gainLow, gainHigh] and offsets over [-1.5, 1.0] °C. The
// hottest spot of a die reads close to the die itself.
void addSensors(std::vector<ChipSensor>& sensors, const char* prefix, SensorGroup group, int count,
                double gainLow, double gainHigh, uint64_t seed) {
    for (int i = 0; i < count; ++i) {
        const double spread = unitHash(seed * 1000 + uint64_t(i));
        const double place = unitHash(seed * 1000 + uint64_t(i) + 500);
        const double gain = i == 0 ? gainHigh : gainLow + (gainHigh - gainLow) * spread;
        const double offset = i == 0 ? 0.5 : -1.5 + 2.5 * place;
        sensors.push_back({text::format("%s%02X", prefix, i + 1), group, gain, offset});
    }
}

std::vector<ChipSensor> chipSensors(int performance, int efficiency, int gpu, uint64_t seed) {
    std::vector<ChipSensor> sensors;
    addSensors(sensors, "Tp", SensorGroup::performance, performance, 0.78, 1.0, seed);
    addSensors(sensors, "Te", SensorGroup::efficiency, efficiency, 0.55, 0.75, seed + 1);
    addSensors(sensors, "Tg", SensorGroup::gpu, gpu, 0.80, 1.0, seed + 2);
    return sensors;
}

// Battery cells (sp78, as batteries report), Wi-Fi, SSD, palm rest and the
// air at the inlet and outlet: none of them begins with a chip prefix.
std::vector<BoardSensor> boardSensors() {
    return {
        {"TB0T", "sp78", 0.25, 0.0}, {"TB1T", "sp78", 0.22, -0.3}, {"TB2T", "sp78", 0.27, 0.2},
        {"TW0P", "flt ", 0.45, 1.0}, {"TH0x", "flt ", 0.50, 2.0},  {"Ts0P", "flt ", 0.20, 0.5},
        {"TaLP", "flt ", 0.05, 0.0}, {"TaRF", "flt ", 0.60, 0.0},
    };
}

std::vector<Model> makeModels() {
    std::vector<Model> list;
    // The larger tested Mac: two fans, a big chip.
    list.push_back({"Mac17,9",
                    "md",
                    false,
                    "flt ",
                    {{2317, 7826}, {2317, 7826}},
                    chipSensors(40, 8, 17, 179),
                    boardSensors(),
                    Thermal{24, 3.5, 38, 1.5, 45, 2.5, 2.4, 8, 0.20, 0.75, 100, 60, 100}});
    // The smaller tested Mac: one fan, less power.
    list.push_back({"Mac18,5",
                    "md",
                    false,
                    "flt ",
                    {{1000, 4900}},
                    chipSensors(30, 6, 12, 185),
                    boardSensors(),
                    Thermal{24, 3.0, 28, 1.2, 30, 2, 2.0, 6.5, 0.18, 0.55, 100, 60, 100}});
    // An untested Mac with the older conventions: upper-case mode keys, the
    // fan test key, fan speeds in fpe2 and two fans of different ranges.
    list.push_back({"Mac14,2",
                    "Md",
                    true,
                    "fpe2",
                    {{1200, 5700}, {1200, 6200}},
                    chipSensors(12, 4, 8, 142),
                    boardSensors(),
                    Thermal{24, 2.5, 20, 1.0, 15, 1.8, 1.8, 6, 0.16, 0.45, 100, 55, 95}});
    return list;
}

} // namespace

const std::vector<Model>& models() {
    static const std::vector<Model> list = makeModels();
    return list;
}

const Model* findModel(std::string_view id) {
    for (const Model& model : models()) {
        if (model.id == id) return &model;
    }
    return nullptr;
}

std::string fanKey(size_t fan, std::string_view suffix) {
    return "F" + std::to_string(fan) + std::string(suffix);
}

std::string modeKey(const Model& model, size_t fan) {
    return fanKey(fan, model.modeSuffix);
}

void populate(const Model& model, SMCKeyTable& table) {
    using Key = std::tuple<std::string, std::string, std::vector<uint8_t>>;
    std::vector<Key> keys;
    const auto speed = [&](double rpm) {
        return model.fanType == "fpe2" ? smcvalue::fpe2(rpm) : smcvalue::flt(float(rpm));
    };
    keys.emplace_back("FNum", "ui8 ", std::vector<uint8_t>{uint8_t(model.fans.size())});
    for (size_t i = 0; i < model.fans.size(); ++i) {
        const FanRange& fan = model.fans[i];
        keys.emplace_back(fanKey(i, "Ac"), model.fanType, speed(fan.min));
        keys.emplace_back(fanKey(i, "Mn"), model.fanType, speed(fan.min));
        keys.emplace_back(fanKey(i, "Mx"), model.fanType, speed(fan.max));
        keys.emplace_back(fanKey(i, "Tg"), model.fanType, speed(fan.min));
        keys.emplace_back(modeKey(model, i), "ui8 ", std::vector<uint8_t>{0});
    }
    if (model.hasFtst) keys.emplace_back("Ftst", "ui8 ", std::vector<uint8_t>{0});
    const double ambient = model.thermal.ambient;
    for (const ChipSensor& sensor : model.chipSensors) {
        keys.emplace_back(sensor.key, "flt ", smcvalue::flt(float(ambient)));
    }
    for (const BoardSensor& sensor : model.boardSensors) {
        keys.emplace_back(sensor.key, sensor.type,
                          sensor.type == "sp78" ? smcvalue::sp78(ambient)
                                                : smcvalue::flt(float(ambient)));
    }
    // Housekeeping the fan code never reads, there so that a listing shows
    // every value type: battery count and capacities, the power drawn by the
    // chip and the seconds since the SMC started.
    keys.emplace_back("BNum", "ui8 ", std::vector<uint8_t>{1});
    keys.emplace_back("B0CT", "ui16", smcvalue::ui16(87));
    keys.emplace_back("B0FC", "ui16", smcvalue::ui16(6075));
    keys.emplace_back("B0RM", "ui16", smcvalue::ui16(5580));
    keys.emplace_back(powerKey, "fpe2", smcvalue::fpe2(0));
    keys.emplace_back(uptimeKey, "ui32", smcvalue::ui32(0));

    // An SMC lists its keys in the order of their codes; "#KEY" sorts first.
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return std::get<0>(a) < std::get<0>(b); });
    table.addKeyCount();
    for (auto& [key, type, bytes] : keys)
        table.set(key, type, std::move(bytes));
}

} // namespace vmac
