// vantrel-report: the compass records of a set of capture files, as a table, CSV and a page.
#include "CommandLine.h"
#include "Console.h"
#include "Files.h"
#include "Gnuplot.h"
#include "Options.h"
#include "Output.h"
#include "Utf8Path.h"

#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

// `what` may hold raw path bytes, so it goes through PathText before TerminalText; `message` is
// taken to be text already.
void Say(const std::string& what, const std::string& message) {
    WriteStandardError("vantrel-report: " + TerminalText(PathText(what)) + ": " +
                       TerminalText(message) + "\n");
}

// A chart per instrument with a total error in degrees, or none with `note` saying why.
std::vector<Chart> Charts(const Report& report, std::string& note, bool& failed) {
    const std::string script = ChartScript(report);
    // An empty script is no failure: `failed` stays untouched, so a report without degrees can
    // still end with status 0.
    if (script.empty()) {
        note = "No total error in degrees to chart.";
        return {};
    }
    const std::vector<std::string> serials = ChartedSerials(report);
    const GnuplotResult plot = RunGnuplot(script, serials.size());
    // A failed gnuplot run does not stop the page. The note takes the charts' place, and `failed`
    // makes the run end with status 1.
    if (!plot.ok) {
        note = "No chart: " + plot.error + ".";
        Say("chart", plot.error);
        failed = true;
        return {};
    }
    std::vector<Chart> charts;
    // Charts are matched to instruments by position alone: plot.charts[i] is read as the chart of
    // serials[i], so the script and ChartedSerials must keep the same order.
    for (size_t i = 0; i < serials.size(); ++i) {
        // The first chart gets the prefix "c1-" and the second "c2-", so no two charts on the page
        // share one.
        Chart c{serials[i], InlineSvg(plot.charts[i], "c" + std::to_string(i + 1) + "-"), {}};
        // One unusable chart keeps its place with a note, and the loop goes on with the others.
        if (c.svg.empty()) {
            c.note = "No chart: gnuplot wrote no usable SVG.";
            Say("chart of " + serials[i], "gnuplot wrote no usable SVG");
            failed = true;
        }
        charts.push_back(std::move(c));
    }
    return charts;
}

// Links go from the page's real folder to each capture's real path, as a browser follows them.
PageLinks LinksFor(const std::string& page) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const fs::path given = PathFromUtf8(page);
    const fs::path absolute = given.is_absolute() ? given : cwd / given;
    // The parent folder is resolved, not the page, and weakly_canonical accepts missing trailing
    // parts, since the output may not exist yet.
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
    // If resolving fails, the folder is worked out from the text alone: "/a/b/../r.html" becomes
    // "/a/r.html", which gives "/a".
    return {Utf8Of(ec ? absolute.lexically_normal().parent_path() : folder), Utf8Of(cwd)};
}

// Refuses, before anything is written (the table included), an output that is one of the files
// read or whose folder cannot be opened.
bool OutputsCanBeWritten(const Options& options, const std::set<FileId>& inputs) {
    // Both outputs are tested before returning, so one run names the trouble with the CSV and with
    // the page.
    bool ok = true;
    for (const auto& [output, what] :
         {std::pair{options.csv, " (the CSV)"}, std::pair{options.html, " (the page)"}}) {
        if (!output)
            continue;
        // The folder is examined only when the output is not an input, which leaves at most one
        // message per output.
        std::string error = OutputIsAnInput(*output, inputs);
        if (error.empty())
            error = OutputFolderError(*output);
        if (!error.empty()) {
            Say(*output, error + what);
            ok = false;
        }
    }
    return ok;
}

// Reads every capture found; what cannot be read is told and skipped.
std::vector<CaptureFile> ReadCaptures(const std::vector<FoundFile>& paths,
                                      std::vector<Problem>& problems) {
    std::vector<CaptureFile> captures;
    for (const FoundFile& path : paths) {
        ReadResult read = ReadCapture(path);
        if (auto* file = std::get_if<CaptureFile>(&read))
            captures.push_back(std::move(*file));
        else
            problems.push_back(std::get<Problem>(read));
    }
    // The list arrives holding what FindCaptures could not use, so search and read problems are
    // told together here.
    for (const Problem& p : problems)
        Say(p.path, p.message + "; skipped");
    // With a problem already named, this message would add nothing. Finding no captures is not
    // itself recorded as a problem.
    if (paths.empty() && problems.empty())
        WriteStandardError("vantrel-report: no capture files (Vantrel.*.txt) found\n");
    return captures;
}

Report MakeReport(const Options& options, const std::vector<CaptureFile>& captures,
                  size_t skipped) {
    ReportOptions reportOptions;
    reportOptions.limit = options.limit.value_or(kDefaultLimit);
    reportOptions.since = options.since;
    reportOptions.dueDays = options.due;
    // The clock is read once, so the whole report is judged against the same `now`.
    reportOptions.now = CivilFromLocal(std::time(nullptr));
    Report report = BuildReport(captures, reportOptions);
    report.skipped = skipped;
    return report;
}

// The table on standard output, then the CSV and the page where asked for; false when one of
// them could not be made or written.
bool WriteOutputs(const Options& options, const Report& report, const std::set<FileId>& inputs) {
    // A failed output clears `ok` but does not keep the later ones from being tried.
    bool ok = true;
    std::ostringstream table;
    WriteTable(table, report, options.latest);
    if (const std::string error = WriteStandardOutput(table.str()); !error.empty()) {
        Say("standard output", "cannot write the table: " + error);
        ok = false;
    }
    if (options.csv) {
        std::ostringstream csv;
        WriteCsv(csv, report, options.latest);
        if (const std::string error = WriteOutput(*options.csv, csv.str(), inputs);
            !error.empty()) {
            Say(*options.csv, error + " (the CSV)");
            ok = false;
        }
    }
    if (options.html) {
        std::string note;
        bool chartFailed = false;
        // Charts are made only for the page, so a run without one never starts gnuplot.
        const std::vector<Chart> charts = Charts(report, note, chartFailed);
        std::ostringstream html;
        WriteHtml(html, report, charts, note, LinksFor(*options.html));
        if (const std::string error = WriteOutput(*options.html, html.str(), inputs);
            !error.empty()) {
            Say(*options.html, error + " (the page)");
            ok = false;
        }
        // Counted after the page is written: a page with a missing chart is kept, yet the run
        // reports failure.
        ok = ok && !chartFailed;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedArgs parsed = ParseArgs(StartConsole(argc, argv));
    if (std::holds_alternative<ShowHelp>(parsed))
        return PrintHelp(UsageText());
    if (std::holds_alternative<ShowVersion>(parsed))
        return PrintVersion("vantrel-report", VANTREL_VERSION);
    if (const auto* usage = std::get_if<UsageError>(&parsed))
        return PrintUsageError("vantrel-report", TerminalText(usage->message));
    const Options& options = std::get<Options>(parsed);

    std::vector<Problem> problems;
    const std::vector<FoundFile> paths = FindCaptures(options.paths, problems);
    const std::set<FileId> inputs = FileIds(paths);
    // This must precede ReadCaptures and WriteOutputs: a refused output ends the run before the
    // table is printed.
    if (!OutputsCanBeWritten(options, inputs))
        return 1;
    const std::vector<CaptureFile> captures = ReadCaptures(paths, problems);
    // problems.size() is taken after ReadCaptures has added to the list, so the skipped count
    // covers both finding and reading.
    const Report report = MakeReport(options, captures, problems.size());
    const bool written = WriteOutputs(options, report, inputs);
    // Failure outranks the attention status: with a skipped file and an overdue instrument the
    // result is 1, not 3.
    if (!written || !problems.empty())
        return 1;
    const bool attention = report.headline.due > 0 || report.headline.above > 0;
    // Status 3 needs a due period. With one, an instrument above the limit is enough even if none
    // is due; without one, the same report gives 0.
    return options.due && attention ? 3 : 0;
}
