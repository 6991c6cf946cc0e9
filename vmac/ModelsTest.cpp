/*
 * Compares the built-in models with a table of expected hardware written out by hand. For each
 * expected Mac the first test looks up the model, fills a fresh key table from it and then checks
 * the key count, the order, the fan keys and the sensors through the table's own accessors. The
 * other tests cover the sensor groups of each model and the lookup and key naming helpers.
 */
#include "vmac/Models.h"

#include "FanCore/SMC/SMCKeyTable.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace vmac;

namespace {

// The second letter decides: "Tp01" is a chip key, while "TB0T" and "Ts0P" are board sensors
// although they too start with T.
bool isChip(const std::string& key) {
    return key.rfind("Tp", 0) == 0 || key.rfind("Te", 0) == 0 || key.rfind("Tg", 0) == 0;
}

struct Expected {
    const char* id;
    const char* modeSuffix;
    bool hasFtst;
    const char* fanType;
    std::vector<FanRange> fans;
    size_t chipSensors;
};

// The last number is the sum over the three sensor groups, such as 40 + 8 + 17 = 65 for the first
// model; changing a group's size in Models.cpp means changing it here.
const Expected expected[] = {
    {"Mac17,9", "md", false, "flt ", {{2317, 7826}, {2317, 7826}}, 65},
    {"Mac18,5", "md", false, "flt ", {{1000, 4900}}, 48},
    {"Mac14,2", "Md", true, "fpe2", {{1200, 5700}, {1200, 6200}}, 24},
};

} // namespace

TEST(Models, KeyTablesMatchTheirHardware) {
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.id);
        const Model* model = findModel(want.id);
        ASSERT_NE(model, nullptr);
        SMCKeyTable table;
        populate(*model, table);
        const auto keys = table.keys();

        EXPECT_EQ(table.number("#KEY"), double(keys.size()));
        EXPECT_EQ(std::set(keys.begin(), keys.end()).size(), keys.size());
        // This holds with "#KEY" in front because '#' sorts before digits and letters.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(table.number("FNum"), double(want.fans.size()));
        EXPECT_EQ(table.get("Ftst").has_value(), want.hasFtst);

        const std::string other = std::string(want.modeSuffix) == "md" ? "Md" : "md";
        for (size_t i = 0; i < want.fans.size(); ++i) {
            EXPECT_EQ(table.get(fanKey(i, want.modeSuffix))->type, "ui8 ");
            EXPECT_FALSE(table.get(fanKey(i, other)));
            EXPECT_EQ(table.get(fanKey(i, "Ac"))->type, want.fanType);
            // Exact comparison works because whole rpm values of this size survive both encodings,
            // flt and fpe2, without rounding.
            EXPECT_EQ(table.number(fanKey(i, "Mn")), want.fans[i].min);
            EXPECT_EQ(table.number(fanKey(i, "Mx")), want.fans[i].max);
            EXPECT_EQ(table.number(fanKey(i, "Tg")), want.fans[i].min);
            EXPECT_EQ(table.number(modeKey(*model, i)), 0.0);
        }
        EXPECT_FALSE(table.get(fanKey(want.fans.size(), "Ac")));

        std::set<std::string> types;
        size_t chips = 0, otherTemps = 0;
        for (const std::string& key : keys) {
            const auto entry = table.get(key);
            types.insert(entry->type);
            if (isChip(key)) {
                EXPECT_EQ(entry->type, "flt ") << key;
                ++chips;
            } else if (key[0] == 'T') {
                ++otherTemps;
            }
        }
        EXPECT_EQ(chips, want.chipSensors);
        EXPECT_EQ(model->chipSensors.size(), want.chipSensors);
        EXPECT_GT(otherTemps, 0u);
        // Models with flt fans still have an fpe2 key through the chip's power, and the battery
        // sensors supply sp78.
        for (const char* type : {"flt ", "ui8 ", "ui16", "ui32", "fpe2", "sp78"}) {
            EXPECT_TRUE(types.count(type)) << type;
        }
    }
}

TEST(Models, EveryChipGroupIsPresent) {
    for (const Model& model : models()) {
        std::set<std::string> prefixes;
        for (const ChipSensor& sensor : model.chipSensors)
            prefixes.insert(sensor.key.substr(0, 2));
        EXPECT_EQ(prefixes, (std::set<std::string>{"Te", "Tg", "Tp"})) << model.id;
    }
}

TEST(Models, LookUp) {
    EXPECT_EQ(models().front().id, "Mac17,9");
    EXPECT_EQ(findModel("Mac17,1"), nullptr);
    // Identifiers are compared exactly, so a different case finds nothing.
    EXPECT_EQ(findModel("mac17,9"), nullptr);
    EXPECT_EQ(fanKey(1, "Tg"), "F1Tg");
    EXPECT_EQ(modeKey(*findModel("Mac14,2"), 1), "F1Md");
    EXPECT_EQ(modeKey(*findModel("Mac18,5"), 0), "F0md");
}
