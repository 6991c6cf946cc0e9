#include "ventara/HeatTest/Outputs.h"

#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/HtmlReport.h"
#include "FanCore/HeatTest/Report.h"
#include "FanCore/Shared/FileSystem.h"

void writeOutputs(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                  const HeatTest::Context& context, const std::string& dir,
                  const std::vector<HeatTest::RunTrace>& traces, TestConsole& console) {
    DiskFileSystem disk;
    std::string csv = std::string(HeatTest::runsHeader) + "\n";
    for (const auto& r : runs)
        csv += HeatTest::csvRow(r) + "\n";
    disk.write(dir + "/runs.csv", csv);
    const std::string report = HeatTest::report(runs, samples, context);
    disk.write(dir + "/report.md", report);
    disk.write(dir + "/report.html", HeatTest::htmlReport(runs, samples, context, traces));
    disk.write(dir + "/context.json", HeatTest::contextJson(context));
    console.print("\n" + report);
    console.print("report: " + dir + "/report.md");
}
