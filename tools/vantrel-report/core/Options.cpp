/*
 * Turns the command line into Options, or into a request for help, for the version or for a usage
 * error. ReportLine declares the options and texts once, so ParseArgs and UsageText work from the
 * same description. ParseArgs hands the parser a function that checks the values and fills the
 * Options, which are returned only when the outcome is to run.
 */
#include "Options.h"

#include "CommandLine.h"

#include <charconv>
#include <cmath>

namespace {

std::optional<double> ParseLimit(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // The whole text has to be a plain decimal number: "1.5" passes, while "1.5x" and "1e3" leave
    // characters unread and are refused. from_chars also takes "inf" and "nan", hence the test for
    // a finite value. The locale plays no part.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

namespace {

struct ReportLine {
    // Has to stay the first member: members are initialised in the order they are declared, and
    // the options below are made by calling line.
    CommandLine line{"Usage: vantrel-report [options] PATH...",
                     "Reads Vantrel capture files (folders are searched for Vantrel.*.txt) and "
                     "prints one row\nper file: serial number, instrument clock, host time "
                     "written, total error or outcome.",
                     "Exit status: 0 every file read, 1 some skipped (named on standard error), 2 "
                     "usage error."};
    CLI::Option* limit = line.Value("--limit", "X", "mark total errors above X degrees");
    CLI::Option* since = line.Value("--since", "DATE",
                                    "only runs from DATE (YYYY-MM-DD) on; instruments\nwithout "
                                    "one are listed");
    CLI::Option* csv =
        line.Value("--csv", "FILE", "also write the rows as CSV (RFC 4180, UTF-8) to\nFILE");
    CLI::Option* html = line.Value(
        "--html", "FILE", "also write a page with a summary, a chart and the\nrows to FILE");

    ReportLine() { line.Operands("PATH", "capture files and folders holding them"); }
};

} // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
    ReportLine r;
    Options o;
    // The function fills o and r by reference, so both must outlive the call. A value it cannot
    // accept is thrown as an OptionError that names the option and shows a valid form.
    const CommandLine::Parsed parsed = r.line.Parse(args, [&] {
        if (const auto text = CommandLine::Text(r.limit)) {
            o.limit = ParseLimit(*text);
            if (!o.limit)
                throw OptionError("--limit " + *text +
                                  ": give the limit in degrees as a number, such as 1.5");
        }
        if (const auto text = CommandLine::Text(r.since)) {
            o.since = ParseDate(*text);
            if (!o.since)
                throw OptionError("--since " + *text +
                                  ": give a date as YYYY-MM-DD, such as 2025-03-01");
        }
        // Both file options follow one rule: an option left out leaves its target alone, and an
        // empty name is an error.
        for (auto [option, target] : {std::pair{r.csv, &o.csv}, std::pair{r.html, &o.html}}) {
            if (const auto text = CommandLine::Text(option)) {
                if (text->empty())
                    throw OptionError(option->get_name() + " needs a file name");
                *target = *text;
            }
        }
        o.paths = r.line.OperandTexts();
        if (o.paths.empty())
            throw OptionError("no PATH given: name capture files or folders holding them");
    });
    switch (parsed.outcome) {
    case CommandLine::Outcome::Help:
        return ShowHelp{};
    case CommandLine::Outcome::Version:
        return ShowVersion{};
    case CommandLine::Outcome::Error:
        return UsageError{parsed.error};
    case CommandLine::Outcome::Run:
        break;
    }
    // Reached only for Run; the other outcomes have returned above without using o.
    return o;
}

std::string UsageText() {
    ReportLine r;
    return r.line.Help();
}
