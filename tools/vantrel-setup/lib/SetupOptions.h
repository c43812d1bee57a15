#pragma once
// vantrel-setup's command line. ParseSetupArgs() takes the arguments after the program name, each
// option as "--name value" or "--name=value" (read as CommandLine.h reads every helper's), and
// gives the request or a one-line usage error.
//   -h, --help, --version  alone enough; anything else is then ignored
//   --list                 no other option
//   [--port DEV|URL [--com N]] [--baud N] [--break hardware|software] [--output DIR] [--prefix DIR]
//                          (SetupCommand::Port: at least one of these; those not given are kept)
//   --show [--prefix DIR]
//   --find-rate [--port DEV [--com N]] [--prefix DIR]
// Checked here: exactly one of --list, --show, --find-rate, or settings to write; --com 1 to 255; --baud a whole number from 1
// to 2147483647 (what the program's integer conversion takes); --break one of its two words; no
// empty value, no option that the command does not take; a --port with "://" a port URL. Given twice, the last value holds.

#include <optional>
#include <string>
#include <vector>

enum class SetupCommand { Help, Version, List, Port, Show, FindRate };

struct SetupRequest {
    SetupCommand command = SetupCommand::Help;
    std::optional<std::string> prefix;
    std::string device; // --port; empty when not given
    // --port as a network serial server's URL (NetPort.h), in its written-back form
    std::optional<std::string> netUrl;
    int com = 1;
    std::optional<long> baud;
    std::optional<bool> softwareBreak;
    std::optional<std::string> output;
};

struct ParsedSetupArgs {
    std::optional<SetupRequest> request;
    std::string error;
};

ParsedSetupArgs ParseSetupArgs(const std::vector<std::string>& args);
// Lines for values that are written as given but are likely slips: an --output path that begins
// with a literal "~" (no shell expanded it) and a --baud rate outside the usual table.
std::vector<std::string> SetupWarnings(const SetupRequest& request);
std::string SetupHelpText();
