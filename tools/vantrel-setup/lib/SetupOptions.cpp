/*
 * Turns the argument list into a SetupRequest, or into the text of a usage error. SetupLine
 * declares the options; once they are parsed, Command picks what to do, CheckCombinations refuses
 * options which that command does not take, and TakeValues converts the rest, in that order. The
 * checks report by throwing OptionError. SetupWarnings works later, on a finished request, and
 * refuses nothing.
 */
#include "SetupOptions.h"

#include "CommandLine.h"
#include "NetPort.h"
#include "SerialRate.h"

#include <charconv>

namespace {

// The whole text must be the number. from_chars skips no leading space and takes no plus sign, so
// " 9600" and "+9600" fail at once, "9600x" fails because the end is not reached, and a number too
// large for long fails through ec. The range is tested last, both ends included.
long ToNumber(const std::string& name, const std::string& text, long low, long high) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        throw OptionError(name + " wants a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

// Reads the option's text without asking whether there is one, so callers test Given first.
std::string NotEmpty(const CommandLine::Option* option) {
    const std::string text = *CommandLine::Text(option);
    if (text.empty())
        throw OptionError(CommandLine::Name(option) + " needs a value that is not empty");
    return text;
}

// The parser is declared before the option pointers because members are initialised in declaration
// order, and each pointer comes from a call on it.
struct SetupLine {
    CommandLine line{"Usage: vantrel-setup --list\n"
                     "       vantrel-setup [--port DEVICE|URL [--com N]] [--baud N] "
                     "[--break hardware|software]\n"
                     "                     [--output DIR] [--prefix DIR]\n"
                     "       vantrel-setup --show [--prefix DIR]\n"
                     "       vantrel-setup --find-rate [--port DEVICE [--com N]] [--prefix DIR]",
                     "Writes the instrument link settings that Vantrel reads (the host software's "
                     "settings in a\nWine-style prefix: user.reg and dosdevices/comN).",
                     "Settings not given keep their stored values. Exit status: 0 done, 1 failed "
                     "or a problem\nremains, 2 usage error. See vantrel-setup(1)."};
    CommandLine::Option* list =
        line.Flag("--list", "the serial ports of this machine: stable name, device,\nadapter");
    CommandLine::Option* port =
        line.Value("--port", "DEVICE",
                   "make COM N a link to DEVICE (its /dev/serial/by-id\nname when "
                   "it has one), or a server's URL, and\nstore \"COMN\" as the instrument's port");
    CommandLine::Option* com =
        line.Value("--com", "N", "the COM port number, 1 to 255 (default 1)");
    CommandLine::Option* baud =
        line.Value("--baud", "N", "the instrument's baud rate, such as 9600 or 115200");
    CommandLine::Option* wake = line.Value("--break", "KIND",
                                           "wake the instrument with a hardware break or the\ntext "
                                           "\"=====\" (software)");
    CommandLine::Option* output =
        line.Value("--output", "DIR", "the folder for capture files, created when missing");
    CommandLine::Option* prefix =
        line.Value("--prefix", "DIR",
                   "the settings prefix (default $WINEPREFIX, else\n~/.wine); one "
                   "per instrument:\nWINEPREFIX=~/adcp-boat-a vantrel");
    CommandLine::Option* show =
        line.Flag("--show", "the settings as Vantrel will read them, what they\nmean "
                            "on this machine, and each problem with its fix");
    CommandLine::Option* findRate =
        line.Flag("--find-rate", "find the rate the instrument answers at; store it");

    // Only pairs that can never stand together are listed. --find-rate with --port is left out
    // since that pair is valid; --baud, --break and --output are refused in CheckCombinations,
    // which knows the command.
    SetupLine() {
        CommandLine::Excludes(list, port);
        CommandLine::Excludes(list, show);
        CommandLine::Excludes(port, show);
        CommandLine::Excludes(findRate, list);
        CommandLine::Excludes(findRate, show);
    }

    SetupCommand Command() const;
    void CheckCombinations(SetupCommand command) const;
    void TakeValues(SetupRequest& request) const;
};

// What was asked for: one of the commands, or else settings to change (--port).
SetupCommand SetupLine::Command() const {
    // --com and --prefix do not count as settings: they only say where to write, so either one
    // alone ends in the error below.
    const bool setting =
        CommandLine::Given(baud) || CommandLine::Given(wake) || CommandLine::Given(output);
    if (!CommandLine::Given(list) && !CommandLine::Given(show) && !CommandLine::Given(findRate) &&
        !CommandLine::Given(port) && !setting)
        throw OptionError("say --list, --show, --find-rate, --port DEVICE, or a setting to "
                          "change (--baud, --break, --output)");
    // The order matters for --find-rate --port DEVICE, which must become FindRate and not Port.
    // Port is what remains, so --baud 9600 without any --port is also a Port command.
    return CommandLine::Given(list)       ? SetupCommand::List
           : CommandLine::Given(show)     ? SetupCommand::Show
           : CommandLine::Given(findRate) ? SetupCommand::FindRate
                                          : SetupCommand::Port;
}

void SetupLine::CheckCombinations(SetupCommand command) const {
    if (CommandLine::Given(com) && !CommandLine::Given(port))
        throw OptionError("--com goes with --port");
    // With --show --baud 9600 this gives "--baud does not go with --show". The last branch can
    // only mean --find-rate, as Port has been ruled out by the condition.
    for (const CommandLine::Option* option : {baud, wake, output})
        if (CommandLine::Given(option) && command != SetupCommand::Port)
            throw OptionError(CommandLine::Name(option) + " does not go with " +
                              (command == SetupCommand::List   ? "--list"
                               : command == SetupCommand::Show ? "--show"
                                                               : "--find-rate"));
    if (CommandLine::Given(prefix) && command == SetupCommand::List)
        throw OptionError("--prefix does not go with --list");
}

// Writes only the fields whose option was given. An optional left unset means that the stored
// value is kept, so nothing may be filled in here as a default.
void SetupLine::TakeValues(SetupRequest& request) const {
    if (CommandLine::Given(prefix))
        request.prefix = NotEmpty(prefix);
    if (CommandLine::Given(port))
        request.device = NotEmpty(port);
    // A URL is kept in both forms: device holds it as typed, netUrl as the parser writes it back.
    // A plain device path leaves netUrl unset.
    if (LooksLikeUrl(request.device)) {
        const ParsedNetPortUrl url = ParseNetPortUrl(request.device);
        if (!url.url)
            throw OptionError("--port " + url.error);
        request.netUrl = url.url->Text();
    }
    if (CommandLine::Given(com))
        request.com = static_cast<int>(ToNumber("--com", NotEmpty(com), 1, 255));
    if (CommandLine::Given(baud))
        request.baud = ToNumber("--baud", NotEmpty(baud), 1, 2147483647);
    if (CommandLine::Given(output))
        request.output = NotEmpty(output);
    if (CommandLine::Given(wake)) {
        const std::string kind = NotEmpty(wake);
        if (kind != "hardware" && kind != "software")
            throw OptionError("--break wants hardware or software, not \"" + kind + "\"");
        // Hardware is stored as false, which differs from unset: false changes the setting, unset
        // keeps it.
        request.softwareBreak = kind == "software";
    }
}

} // namespace

ParsedSetupArgs ParseSetupArgs(const std::vector<std::string>& args) {
    SetupLine s;
    SetupRequest request;
    // The command is settled first because the combination check depends on it. Values come last,
    // so --show --baud abc is refused for the combination, not for the number.
    const CommandLine::Parsed parsed = s.line.Parse(args, [&] {
        request.command = s.Command();
        s.CheckCombinations(request.command);
        s.TakeValues(request);
    });
    switch (parsed.outcome) {
    case CommandLine::Outcome::Help:
        // Set after the parse, so it holds whatever the request contained before.
        request.command = SetupCommand::Help;
        return {request, {}};
    case CommandLine::Outcome::Version:
        request.command = SetupCommand::Version;
        return {request, {}};
    case CommandLine::Outcome::Error:
        // No request goes out with an error, so a half-filled one cannot be acted on.
        return {std::nullopt, parsed.error};
    case CommandLine::Outcome::Run:
        break;
    }
    return {request, {}};
}

std::vector<std::string> SetupWarnings(const SetupRequest& request) {
    std::vector<std::string> warnings;
    // Only the first character counts: a quoted "~/data" is warned of, "/data/~old" is not.
    if (request.output && request.output->starts_with('~'))
        warnings.push_back("warning: --output \"" + *request.output +
                           "\" begins with a literal \"~\" that no shell expanded, so the folder "
                           "is made by that name in the current folder; for one in your home "
                           "folder write --output \"$HOME/NAME\"");
    // The cast loses nothing for a parsed request, as --baud was limited to 2147483647, the
    // largest 32-bit int.
    if (request.baud && !IsUsualRate(static_cast<int>(*request.baud)))
        warnings.push_back("warning: " + std::to_string(*request.baud) +
                           " baud is not one of the usual rates (such as 9600, 19200, 38400, "
                           "57600, 115200); written as given: check that the instrument uses it");
    return warnings;
}

// Builds the same option table that parsing uses, so the help lists the options that are accepted.
std::string SetupHelpText() {
    SetupLine s;
    return s.line.Help();
}
