#pragma once

#include <string>
#include <string_view>
#include <vector>

class SMCKeyTable;

// The Macs the virtual Mac can be: their fans, their chip sensors, the other
// keys of their SMC and the constants of their thermal model.
namespace vmac {

/// Which part of the chip a sensor sits on; it decides which die's heat the
/// sensor sees.
enum class SensorGroup { performance, efficiency, gpu };

/// One chip temperature sensor. Its reading is the heat sink's temperature
/// plus `gain` times its die's rise above the heat sink, plus `offset`.
struct ChipSensor {
    std::string key; // "Tp01", "Te03", "Tg0A"
    SensorGroup group;
    double gain;
    double offset; // °C
};

/// A temperature sensor away from the chip (battery, SSD, palm rest, air
/// inlet): `share` of the heat sink's rise above the ambient, plus `offset`.
struct BoardSensor {
    std::string key;
    std::string type; // "flt " or "sp78"
    double share;
    double offset; // °C
};

struct FanRange {
    double min; // rpm
    double max; // rpm
};

/// The constants of one Mac's thermal model (see Physics.h for the equations).
struct Thermal {
    double ambient;            // °C, the room
    double cpuIdleWatts;       // CPU power with nothing to do
    double cpuBusyWatts;       // added at 100 % busy
    double gpuIdleWatts;       // GPU power with nothing to do
    double gpuBusyWatts;       // added at 100 % GPU busy
    double dieCapacity;        // J/K, each die
    double dieConductance;     // W/K, each die to the heat sink
    double sinkCapacity;       // J/K, heat sink, heat pipes and chassis
    double passiveConductance; // W/K, heat sink to the air with the fans still
    double fanConductance;     // W/K added when every fan runs at its maximum
    double throttleStart;      // °C of a die from which it cuts its own power
    double firmwareLow;        // °C below which the firmware keeps the fans at minimum
    double firmwareHigh;       // °C from which the firmware runs the fans at maximum
};

struct Model {
    std::string id;         // "Mac17,9"
    std::string modeSuffix; // "md" or "Md": how the fan mode keys are spelt
    bool hasFtst;           // mode writes need "Ftst" set to 1 first
    std::string fanType;    // type of the fan speed keys: "flt " or "fpe2"
    std::vector<FanRange> fans;
    std::vector<ChipSensor> chipSensors;
    std::vector<BoardSensor> boardSensors;
    Thermal thermal;
};

/// Live housekeeping keys: the chip's power in watts (fpe2) and the seconds
/// since the SMC started (ui32).
inline constexpr const char* powerKey = "PDTR";
inline constexpr const char* uptimeKey = "CLKS";

/// Every model the virtual Mac can be, the default (Mac17,9) first.
const std::vector<Model>& models();

/// The model with this identifier, or nullptr.
const Model* findModel(std::string_view id);

/// A fan key: "F" + the fan index + the suffix ("F0Ac").
std::string fanKey(size_t fan, std::string_view suffix);

/// The model's mode key of a fan ("F0md" or "F0Md").
std::string modeKey(const Model& model, size_t fan);

/// Fills an empty table with every key of `model`, in the order of their
/// codes as an SMC lists them: fans at their minimum in automatic mode,
/// temperatures at the ambient until the physics publishes its first state,
/// housekeeping keys of every value type, and "#KEY" counting them all.
void populate(const Model& model, SMCKeyTable& table);

} // namespace vmac
