/*
 * Turns the runs, samples and traces of a heat test into four files and shows the report on the
 * console. The contents are all built in memory before the first file is replaced, and a file that
 * fails does not keep the later ones from being written.
 */
#include "ventara/HeatTest/Outputs.h"

#include "FanCore/HeatTest/Csv.h"
#include "FanCore/HeatTest/HtmlReport.h"
#include "FanCore/HeatTest/Report.h"
#include "FanCore/Text/Files.h"
#include "FanCore/Text/Printable.h"

std::string notWritten(const std::string& path, const std::string& why) {
    return "could not write " + text::printable(path) + ": " + why;
}

bool writeOutputs(const std::vector<RunResult>& runs, const std::vector<TestSample>& samples,
                  const HeatTest::Context& context, const std::string& dir,
                  const std::vector<HeatTest::RunTrace>& traces, TestConsole& console) {
    std::string csv = std::string(HeatTest::runsHeader) + "\n";
    for (const auto& r : runs)
        csv += HeatTest::csvRow(r) + "\n";
    const std::string report = HeatTest::report(runs, samples, context);
    const std::string reportFile = dir + "/report.md";
    const std::pair<std::string, std::string> files[] = {
        {dir + "/runs.csv", csv},
        {reportFile, report},
        {dir + "/report.html", HeatTest::htmlReport(runs, samples, context, traces)},
        {dir + "/context.json", HeatTest::contextJson(context)},
    };
    std::vector<std::string> failures;
    // Kept apart from the failures because the closing line depends on report.md alone: if only
    // runs.csv fails, that line is still printed while the answer is false.
    bool reportWritten = true;
    for (const auto& [path, content] : files) {
        if (const auto error = files::replace(path, content)) {
            failures.push_back(notWritten(path, error.message()));
            if (path == reportFile) reportWritten = false;
        }
    }
    // Printed from memory, so the report can be read even when report.md was not written.
    console.print("\n" + report);
    for (const auto& line : failures)
        console.print(line);
    if (reportWritten) console.print("report: " + text::printable(reportFile));
    return failures.empty();
}
