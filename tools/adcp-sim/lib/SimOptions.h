#pragma once
// The simulator's command line. ParseOptions() takes the arguments after the program name, each
// option as "--name value" or "--name=value", and gives the options or a one-line error.
// Values are checked here: a bad number, an unknown option, a missing value, --prefix without --com
// (or the reverse), a serial number holding ">" or a control character, an unknown --cut-reply
// command, a baud rate the line cannot run at. --help or --version alone is enough; the rest is
// then ignored.
//
// ParseClock("yy/mm/dd,hh:mm:ss") reads the instrument clock setting (years 2000 to 2099).
// ToInstrumentConfig() turns the options into the instrument's settings; the clock starts from
// --clock, or from `hostNow` (the host's local time) when --clock is not given; the turn lasts
// --rotation-seconds divided by --speed.

#include "Instrument.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct SimOptions {
    std::optional<std::string> device;
    int baud = 9600;
    std::optional<std::string> prefix;
    std::optional<int> com;
    std::string serial = "4321";
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> clock;
    double totalError = 1.2;
    double rotationSeconds = 10.0;
    double speed = 1.0;
    std::optional<int> silentAfter;
    std::set<std::string> cutReplies;
    double noise = 0.0;
    std::uint32_t seed = 1;
    bool passReport = false;
    bool twoReports = false;
    std::optional<double> hangupAfter;
    std::optional<std::string> transcript;
    bool help = false;
    bool version = false;

    InstrumentConfig
    ToInstrumentConfig(std::chrono::sys_time<std::chrono::milliseconds> hostNow) const;
};

struct ParsedOptions {
    std::optional<SimOptions> options;
    std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> ParseClock(std::string_view text);
std::string HelpText();
bool IsSupportedBaud(int baud);
