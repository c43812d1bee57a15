#include "Options.h"

#include <charconv>
#include <cmath>

const char* const kUsage =
    "Usage: vantrel-report [options] PATH...\n"
    "Reads Vantrel capture files (folders are searched for Vantrel.*.txt) and prints a headline\n"
    "and one row per run: serial, date, kind, total error or outcome, limit verdict, file.\n"
    "\n"
    "  --limit X     evaluations above X degrees are above the limit (default 2)\n"
    "  --since DATE  only runs from DATE (YYYY-MM-DD) on; instruments without one are listed\n"
    "  --due DAYS    an instrument is due when its latest evaluation is older than DAYS days\n"
    "                (or comes before its latest calibration); exit status 3 when any is due\n"
    "                or above the limit\n"
    "  --latest      one row per instrument: its status, latest evaluation and calibration\n"
    "  --csv FILE    also write the rows as CSV (RFC 4180, UTF-8) to FILE\n"
    "  --html FILE   also write a page with the statuses, charts and the rows to FILE\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Exit status: 0 all read and written, 1 something skipped or not written (named on\n"
    "standard error), 2 usage error, 3 with --due: an instrument is due or above the limit.\n";

namespace {

std::optional<double> ParseLimit(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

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

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h")
            return ShowHelp{};
        if (a == "--version")
            return ShowVersion{};
    }
    Options o;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--latest" && !hasValue) {
            o.latest = true;
            continue;
        }
        if (name != "--limit" && name != "--since" && name != "--due" && name != "--csv" &&
            name != "--html")
            return UsageError{"unknown option " + a};
        if (!hasValue) {
            if (i + 1 >= args.size())
                return UsageError{name + " needs a value"};
            value = args[++i];
        }
        if (name == "--limit") {
            o.limit = ParseLimit(value);
            if (!o.limit)
                return UsageError{"--limit " + value +
                                  ": give the limit in degrees as a number, such as 1.5"};
        } else if (name == "--since") {
            o.since = ParseDate(value);
            if (!o.since)
                return UsageError{"--since " + value +
                                  ": give a date as YYYY-MM-DD, such as 2025-03-01"};
        } else if (name == "--due") {
            o.due = ParseDays(value);
            if (!o.due)
                return UsageError{"--due " + value +
                                  ": give the days between evaluations as a whole number, such "
                                  "as 180"};
        } else if (value.empty()) {
            return UsageError{name + " needs a file name"};
        } else if (name == "--csv") {
            o.csv = value;
        } else {
            o.html = value;
        }
    }
    if (o.paths.empty())
        return UsageError{"no PATH given: name capture files or folders holding them"};
    return o;
}
