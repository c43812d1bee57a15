// vantrel-setup: the command line around the setup core (core/): options, the prefix, the
// output, and the exit status (0 done, 1 failed or a problem remains, 2 usage error).

#include "CommandLine.h"
#include "HostPaths.h"
#include "NetPort.h"
#include "PortList.h"
#include "PortSetup.h"
#include "RateProbe.h"
#include "SetupOptions.h"
#include "SetupReport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

void Error(const std::string& message) {
    std::fprintf(stderr, "vantrel-setup: %s\n", VisibleText(message).c_str());
}

int List() {
    const std::vector<PortInfo> ports = ListPorts();
    if (ports.empty()) {
        Error("no serial ports found; plug the instrument's adapter in and try again");
        return 1;
    }
    for (const PortInfo& port : ports)
        std::printf("%s\n", VisibleText(FormatPort(port)).c_str());
    return 0;
}

// The problems of the set-up, one line each on standard error; 1 when there is any.
int ReportProblems(const SetupReport& report) {
    for (const std::string& problem : report.problems)
        Error(problem);
    return report.problems.empty() ? 0 : 1;
}

int Port(const SetupRequest& request, const std::string& prefix) {
    PortSettings settings;
    settings.prefix = prefix;
    settings.device = request.netUrl ? std::string() : request.device;
    settings.netUrl = request.netUrl;
    settings.com = request.com;
    settings.baud = request.baud;
    settings.softwareBreak = request.softwareBreak;
    settings.output = request.output;
    settings.now = static_cast<int64_t>(std::time(nullptr));
    settings.waiting = [&prefix] {
        Error("waiting for another vantrel-setup run in " + prefix + " to finish");
    };
    for (const std::string& warning : SetupWarnings(request))
        Error(warning);
    const PortSetupResult result = WritePortSettings(settings);
    for (const std::string& leftover : result.leftovers)
        Error(leftover + " bears the name of a set-up run's temporary but was not made by " +
              "this account, so it is left; remove it if no vantrel-setup run is going on");
    if (request.netUrl)
        std::printf("COM%d: %s (kept as \"%s\" in user.reg)\n", request.com,
                    request.netUrl->c_str(), NetPortValueName(request.com).c_str());
    else if (!request.device.empty())
        std::printf("COM%d: %s -> %s\n", request.com, VisibleText(result.comLink).c_str(),
                    VisibleText(result.linkTarget).c_str());
    if (result.outputDir)
        std::printf("Current Output Directory: %s\n", VisibleText(*result.outputDir).c_str());
    std::printf("written: %s/user.reg\n", VisibleText(result.prefix).c_str());
    // Looked at again as it was written: from the path as given, by its owner.
    return ReportProblems(InspectPrefix(prefix));
}

int Show(const SetupReport& report) {
    for (const std::string& line : report.lines)
        std::printf("%s\n", line.c_str());
    return ReportProblems(report);
}

// Each rate as it is tried; the rate found and where it was written, or what to check.
int FindRate(const SetupRequest& request, const std::string& prefix) {
    FindRateOptions options;
    options.prefix = prefix;
    options.device = request.device;
    options.com = request.com;
    const FindRateOutcome outcome = FindInstrumentRate(options, [](const std::string& line) {
        std::printf("%s\n", VisibleText(line).c_str());
        std::fflush(stdout);
    });
    if (!outcome.rate) {
        Error(NoRateText(outcome));
        return 1;
    }
    std::printf("found: %d baud\nwritten: %s/user.reg (ADCP Baud Rate %d)\n", *outcome.rate,
                VisibleText(prefix).c_str(), *outcome.rate);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedSetupArgs parsed = ParseSetupArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.request)
        return PrintUsageError("vantrel-setup", parsed.error);
    const SetupRequest& request = *parsed.request;
    if (request.command == SetupCommand::Help)
        return PrintHelp(SetupHelpText());
    if (request.command == SetupCommand::Version)
        return PrintVersion("vantrel-setup", VANTREL_VERSION);
    try {
        if (request.command == SetupCommand::List)
            return List();
        // Run as root, the prefix's path is taken as its owner takes it (PortSetup.h,
        // SetupReport.h).
        if (request.command == SetupCommand::Port)
            return Port(request, request.prefix ? *request.prefix : WinePrefix());
        if (request.command == SetupCommand::Show)
            return Show(request.prefix ? InspectPrefix(*request.prefix) : InspectSetup());
        // The path as given: it is resolved where the settings are read, by the prefix's owner,
        // and the rate found is written as --port writes.
        return FindRate(request, request.prefix ? *request.prefix : WinePrefix());
    } catch (const std::exception& e) {
        Error(e.what());
        return 1;
    }
}
