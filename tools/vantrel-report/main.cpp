// vantrel-report: the compass records of a set of capture files, as a table, CSV and a page.
#include "CommandLine.h"
#include "Files.h"
#include "Gnuplot.h"
#include "Options.h"
#include "Output.h"

#include <iostream>
#include <sstream>

namespace {

void Say(const std::string& what, const std::string& message) {
    std::cerr << "vantrel-report: " << TerminalText(PathText(what)) << ": " << message << '\n';
}

// The chart as inline SVG, or empty with `note` saying why there is none.
std::string Chart(const Report& report, std::string& note, bool& failed) {
    const std::string script = ChartScript(report);
    if (script.empty()) {
        note = "No total error in degrees to chart.";
        return {};
    }
    const GnuplotResult plot = RunGnuplot(script);
    std::string svg = plot.ok ? InlineSvg(plot.output) : std::string();
    if (svg.empty()) {
        const std::string why = plot.ok ? "gnuplot wrote no usable SVG" : plot.error;
        note = "No chart: " + why + ".";
        Say("chart", why);
        failed = true;
    }
    return svg;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedArgs parsed = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<ShowHelp>(parsed))
        return PrintHelp(UsageText());
    if (std::holds_alternative<ShowVersion>(parsed))
        return PrintVersion("vantrel-report", VANTREL_VERSION);
    if (const auto* usage = std::get_if<UsageError>(&parsed))
        return PrintUsageError("vantrel-report", usage->message);
    const Options& options = std::get<Options>(parsed);

    std::vector<Problem> problems;
    const std::vector<std::string> paths = FindCaptures(options.paths, problems);
    std::vector<CaptureFile> captures;
    for (const std::string& path : paths) {
        ReadResult read = ReadCapture(path);
        if (auto* file = std::get_if<CaptureFile>(&read))
            captures.push_back(std::move(*file));
        else
            problems.push_back(std::get<Problem>(read));
    }
    for (const Problem& p : problems)
        Say(p.path, p.message + "; skipped");
    if (paths.empty() && problems.empty())
        std::cerr << "vantrel-report: no capture files (Vantrel.*.txt) found\n";

    const Report report = BuildReport(captures, {options.limit, options.since});
    WriteTable(std::cout, report);
    std::cout.flush();

    bool failed = !problems.empty();
    if (options.csv) {
        std::ostringstream csv;
        WriteCsv(csv, report);
        if (const std::string error = WriteFileWhole(*options.csv, csv.str()); !error.empty()) {
            Say(*options.csv, error);
            failed = true;
        }
    }
    if (options.html) {
        std::string note;
        const std::string svg = Chart(report, note, failed);
        std::ostringstream html;
        WriteHtml(html, report, svg, note);
        if (const std::string error = WriteFileWhole(*options.html, html.str()); !error.empty()) {
            Say(*options.html, error);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}
