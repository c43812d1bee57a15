#pragma once
// The command line: vantrel-report [--limit X] [--since DATE] [--due DAYS] [--latest]
//                                  [--csv FILE] [--html FILE] PATH...
// Options in --name VALUE or --name=VALUE form, in any order, before or after the paths; "--"
// ends the options. -h/--help and --version win over everything else (see CommandLine.h).
//   {"--limit", "1.5", "runs"}   -> limit 1.5, paths {"runs"}
//   {"--limit", "-1", "runs"}    -> usage error: a limit is a number of degrees, 0 or more
//   {"--since", "2025-02-30"}    -> usage error: no such date
//   {"--due", "180", "runs"}     -> due 180 days     {"--due", "1.5"} -> usage error: whole days
//   {}                           -> usage error: no PATH

#include "Civil.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct Options {
    std::optional<double> limit;
    std::optional<CivilSeconds> since;
    std::optional<int> due;
    bool latest = false;
    std::optional<std::string> csv;
    std::optional<std::string> html;
    std::vector<std::string> paths;
};

struct UsageError {
    std::string message;
};
struct ShowHelp {};
struct ShowVersion {};

using ParsedArgs = std::variant<Options, UsageError, ShowHelp, ShowVersion>;
ParsedArgs ParseArgs(const std::vector<std::string>& args);
std::string UsageText();
