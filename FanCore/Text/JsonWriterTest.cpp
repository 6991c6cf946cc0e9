/*
 * Holds JsonWriter to text::dumpJson: a scalar goes through a fresh writer and, wrapped in a
 * nlohmann::json, through dumpJson, and both texts must agree byte for byte. The nesting test
 * compares with a literal instead, and uses one writer twice to see that take() leaves it ready
 * for another value.
 */
#include "FanCore/Text/JsonWriter.h"

#include "FanCore/Text/Json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using text::JsonWriter;

// Every scalar reads byte for byte as dumpJson writes it.
TEST(JsonWriter, ScalarsAsTheLibraryWritesThem) {
    for (const double value :
         {0.0, -0.0, 1.0, 2400.0, 0.1, 61.6, 45.4, -3.25, 1.5e-7, 1e-5, 1e15, 1e16, 1e21, 1e300,
          5e-324, 1781234567.125, 1781234567.0, 123456789.123456789, 100.0 / 3,
          std::numeric_limits<double>::max(), std::numeric_limits<double>::min()}) {
        JsonWriter writer;
        writer.number(value);
        EXPECT_EQ(writer.take(), text::dumpJson(nlohmann::json(value))) << value;
    }
    // The last value is one above the least long long, because 9223372036854775808 does not fit a
    // long long literal and so cannot be negated.
    for (const long long value : {0LL, 1LL, -1LL, 3LL, 2147483648LL, -9223372036854775807LL}) {
        JsonWriter writer;
        writer.integer(value);
        EXPECT_EQ(writer.take(), text::dumpJson(nlohmann::json(value)));
    }
    // The explicit length 6 keeps the NUL and what follows it; built from the bare literal, the
    // string would end at "nul".
    const std::vector<std::string> strings = {
        "",        "ffmpeg", "a \"quoted\" \\ name", "tab\there\nline\r\f\b",
        "\x01\x1f\x7f", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x94\xA5", "bad \xC3 byte", "\xFF\xFE",
        "cut \xE2\x80", "overlong \xC0\xAF", "surrogate \xED\xA0\x80", std::string("nul\0in", 6),
    };
    for (const auto& value : strings) {
        JsonWriter writer;
        writer.string(value);
        EXPECT_EQ(writer.take(), text::dumpJson(nlohmann::json(value))) << value;
    }
}

TEST(JsonWriter, ContainersNestWithTheirCommas) {
    JsonWriter writer;
    writer.beginObject();
    writer.key("a");
    // An empty array first: the closing bracket alone must make the next key write a comma.
    writer.beginArray();
    writer.endArray();
    writer.key("b");
    writer.beginArray();
    writer.beginObject();
    writer.key("x");
    writer.integer(1);
    writer.key("y");
    writer.beginArray();
    writer.boolean(true);
    writer.boolean(false);
    writer.endArray();
    writer.endObject();
    writer.beginObject();
    writer.endObject();
    writer.number(2.5);
    writer.endArray();
    writer.key("c");
    writer.string("d");
    writer.endObject();
    EXPECT_EQ(writer.take(), R"({"a":[],"b":[{"x":1,"y":[true,false]},{},2.5],"c":"d"})");
    writer.beginArray();
    writer.endArray();
    EXPECT_EQ(writer.take(), "[]"); // taking starts afresh
}
