// runs.jsonl as `ventara report` finds it: whole, torn or hand-edited.

#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/Report.h"
#include "FanCore/HeatTest/RunResult.h"
#include "fuzz/Check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto results = HeatTest::readRuns(content);

    for (const auto& result : results) {
        // What was read is written again as one line that reads back the same
        // and is written the same again.
        const std::string line = HeatTest::runsLine(result);
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find('\n') == line.size() - 1);
        const auto again = HeatTest::readRunsLine(line);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == result);
        FUZZ_CHECK(HeatTest::runsLine(*again) == line);

        // Its runs.csv row stays one line whatever the workload holds.
        const std::string row = HeatTest::csvRow(result);
        FUZZ_CHECK(row.find_first_of("\r\n") == std::string::npos);
    }

    // The report is made from whatever was read, and ends as it always does.
    static const std::string_view last = "\nFiles: runs.csv (one row per run), samples.csv (one "
                                         "row per second), runs.jsonl (raw).\n";
    const auto report = HeatTest::report(results, {}, HeatTest::Context{{}, "Mac17,9", {}, 1, 60});
    FUZZ_CHECK(report.size() >= last.size() &&
               report.compare(report.size() - last.size(), last.size(), last) == 0);
    return 0;
}
