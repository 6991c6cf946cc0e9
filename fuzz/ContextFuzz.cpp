// context.json as `ventara report` finds it: whole or hand-edited.

#include "FanCore/HeatTest/Context.h"
#include "fuzz/Check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto members = HeatTest::readContextJson(text);
    if (members.empty()) return 0;

    // A model read from the file is written again unchanged and reads back.
    const auto model = members.find("model");
    const HeatTest::Context context{{}, model == members.end() ? "" : model->second, 22.5, 7, 60};
    const auto written = HeatTest::contextJson(context);
    FUZZ_CHECK(written.find('\n') == std::string::npos);
    const auto again = HeatTest::readContextJson(written);
    FUZZ_CHECK(again.size() == 5);
    FUZZ_CHECK(again.at("model") == context.model);
    FUZZ_CHECK(again.at("room") == "22.5" && again.at("seconds") == "60" &&
               again.at("seed") == "7");
    return 0;
}
