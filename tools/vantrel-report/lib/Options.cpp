/*
 * Turns the argument list into an Options value or a usage error, and makes the help text from the
 * same option declarations. ParseArgs builds a ReportLine and hands CommandLine::Parse a callback
 * that reads each option, checks its text and fills Options; a bad value is thrown as OptionError.
 * The outcome of Parse then picks which alternative of ParsedArgs is returned, so the filled
 * Options leaves only when the outcome is Run.
 */
#include "Options.h"

#include "CommandLine.h"

#include <charconv>
#include <cmath>

namespace {

// from_chars takes no leading space or plus sign, and the fixed format takes no exponent: "1e3"
// stops after the 1, so ptr is not at the end and the text is refused. Words such as "inf" and
// "nan" do parse, which is why isfinite is asked as well.
std::optional<double> ParseLimit(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// Whole days from 0 to 100000. "1.5" stops at the point and is refused, and a number too large for
// int comes back as an error in ec. The test for a leading '-' is there for "-0", which would
// otherwise pass as 0.
std::optional<int> ParseDays(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || text[0] == '-' || value < 0 ||
        value > 100000)
        return std::nullopt;
    return value;
}

} // namespace

namespace {

struct ReportLine {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // option pointers below are all obtained from it.
    CommandLine line{"Usage: vantrel-report [options] PATH...",
                     "Reads Vantrel capture files (folders are searched for Vantrel.*.txt) and "
                     "prints a headline\nand one row per run: serial, date, kind, total error or "
                     "outcome, limit verdict, file.",
                     "Exit status: 0 all read and written, 1 something skipped or not written "
                     "(named on\nstandard error), 2 usage error, 3 with --due: an instrument is "
                     "due or above the limit."};
    // The default is only named here; without --limit, Options::limit stays empty.
    CommandLine::Option* limit =
        line.Value("--limit", "X", "evaluations above X degrees are above the limit\n(default 2)");
    CommandLine::Option* since =
        line.Value("--since", "DATE",
                   "only runs from DATE (YYYY-MM-DD) on; instruments\nwithout "
                   "one are listed");
    CommandLine::Option* due =
        line.Value("--due", "DAYS",
                   "an instrument is due when its latest evaluation\nis older "
                   "than DAYS days (or comes before its\nlatest calibration); "
                   "exit status 3 when any\nis due or above the limit");
    CommandLine::Option* latest =
        line.Flag("--latest", "one row per instrument: its status, latest\n"
                              "evaluation and calibration");
    CommandLine::Option* csv =
        line.Value("--csv", "FILE", "also write the rows as CSV (RFC 4180) to FILE");
    CommandLine::Option* html =
        line.Value("--html", "FILE", "also write a page: statuses, charts, rows");

    ReportLine() { line.Operands("PATH", "capture files and folders holding them"); }
};

} // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
    ReportLine r;
    Options o;
    // The callback writes into o by reference, and its first throw ends the checks, so one bad
    // option is reported at a time.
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
        if (const auto text = CommandLine::Text(r.due)) {
            o.due = ParseDays(*text);
            if (!o.due)
                throw OptionError("--due " + *text +
                                  ": give the days between evaluations as a whole number, such "
                                  "as 180");
        }
        o.latest = CommandLine::Given(r.latest);
        // Both file options share one check, each paired with the field it fills; "--csv=" with
        // nothing after it is refused here.
        for (auto [option, target] : {std::pair{r.csv, &o.csv}, std::pair{r.html, &o.html}}) {
            if (const auto text = CommandLine::Text(option)) {
                if (text->empty())
                    throw OptionError(CommandLine::Name(option) + " needs a file name");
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
    return o;
}

std::string UsageText() {
    ReportLine r;
    return r.line.Help();
}
