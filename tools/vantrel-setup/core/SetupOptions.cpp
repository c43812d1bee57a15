/*
 * Turns the command line into a SetupRequest or a one-line usage message. A first pass splits the
 * arguments into names and values and collects them in a map; then exactly one command is chosen,
 * and a second pass checks that each option suits it and converts its value. Problems are thrown
 * as std::invalid_argument inside ParseSetupArgs and caught at its end, so callers get the message
 * as a result, not an exception.
 */
#include "SetupOptions.h"

#include <charconv>
#include <map>
#include <stdexcept>

namespace {

// Both bounds are inclusive, and the message repeats the option's name, the range and the rejected
// text.
long ToNumber(const std::string& name, const std::string& text, long low, long high) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three kinds of bad input end here: text that is no number or overflows (`ec`), trailing
    // characters, and values out of range. "9600" passes; "9600x" fails because `end` stops at the
    // "x", and "+5" fails because from_chars takes no plus sign.
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument("--" + name + " wants a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high) +
                                    ", not \"" + text + "\"");
    return value;
}

} // namespace

ParsedSetupArgs ParseSetupArgs(const std::vector<std::string>& args) {
    // True marks an option that needs a value. A new option must be entered here, or it is refused
    // as unknown before its value is looked at.
    static const std::map<std::string, bool> kTakesValue{
        {"help", false}, {"version", false}, {"list", false}, {"show", false},  {"port", true},
        {"com", true},   {"baud", true},     {"break", true}, {"output", true}, {"prefix", true}};
    std::map<std::string, std::string> given;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // Single-dash forms such as "-h", a bare "--" and loose words are all refused; there
            // are no positional arguments.
            if (!arg.starts_with("--") || arg == "--")
                throw std::invalid_argument("unexpected argument \"" + arg + "\" (try --help)");
            std::string name = arg.substr(2);
            std::optional<std::string> value;
            // Splits at the first "=", so "--output=/a=b" gives the name "output" and the value
            // "/a=b". The value is copied out before the name is cut short.
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            const auto known = kTakesValue.find(name);
            if (known == kTakesValue.end())
                throw std::invalid_argument("unknown option --" + name + " (try --help)");
            // Answered at once, so what follows is not examined: "--help --bogus" shows help,
            // while "--bogus --help" is an error. Number ranges are checked after this loop, so
            // "--com 999 --help" shows help too.
            if (name == "help" || name == "version") {
                SetupRequest request;
                request.command = name == "help" ? SetupCommand::Help : SetupCommand::Version;
                return {request, {}};
            }
            if (known->second && !value) {
                if (i + 1 >= args.size())
                    throw std::invalid_argument("--" + name + " needs a value");
                // Advancing `i` consumes the value, so the loop does not meet it again as an
                // argument. "--com 3" and "--com=3" are the same from here on.
                value = args[++i];
            }
            // An empty value still counts as one: "--list=" is refused.
            if (!known->second && value)
                throw std::invalid_argument("--" + name + " takes no value");
            if (known->second && value->empty())
                throw std::invalid_argument("--" + name + " needs a value that is not empty");
            // emplace leaves an existing entry alone and returns false, which exposes a repeated
            // option even when both values agree. Options without a value are stored with an empty
            // string.
            if (!given.emplace(name, value.value_or("")).second)
                throw std::invalid_argument("--" + name + " given twice");
        }

        // A name occurs at most once in the map, so the sum is the number of different commands
        // given, 0 to 3.
        const int commands =
            static_cast<int>(given.count("list") + given.count("port") + given.count("show"));
        if (commands != 1)
            throw std::invalid_argument(commands == 0
                                            ? "say --list, --port DEVICE or --show (try --help)"
                                            : "give only one of --list, --port and --show");
        SetupRequest request;
        request.command = given.count("list")   ? SetupCommand::List
                          : given.count("port") ? SetupCommand::Port
                                                : SetupCommand::Show;
        // The map is walked in name order, not in the order typed: "--com 0 --baud 0" complains
        // about --baud. Options not given are not visited, so their fields keep the defaults of
        // SetupRequest.
        for (const auto& [name, value] : given) {
            const bool portOnly =
                name == "com" || name == "baud" || name == "break" || name == "output";
            // --prefix suits both --port and --show, the other four --port alone; `portOnly` also
            // picks the matching wording.
            if ((portOnly && request.command != SetupCommand::Port) ||
                (name == "prefix" && request.command == SetupCommand::List))
                throw std::invalid_argument("--" + name + " goes with --port" +
                                            std::string(portOnly ? "" : " or --show"));
            if (name == "prefix")
                request.prefix = value;
            else if (name == "port")
                request.device = value;
            else if (name == "com")
                request.com = static_cast<int>(ToNumber(name, value, 1, 255));
            else if (name == "baud")
                request.baud = ToNumber(name, value, 1, 2147483647);
            else if (name == "output")
                request.output = value;
            else if (name == "break") {
                // The two words are matched exactly, so "Software" is refused.
                if (value != "hardware" && value != "software")
                    throw std::invalid_argument("--break wants hardware or software, not \"" +
                                                value + "\"");
                request.softwareBreak = value == "software";
            }
        }
        return {request, {}};
    } catch (const std::invalid_argument& e) {
        // Only the first problem found is reported, since the throw ends the parsing.
        return {std::nullopt, e.what()};
    }
}

// The limits and defaults are written out by hand here, so a change to the range of --com in
// ParseSetupArgs must be repeated in this text.
std::string SetupHelpText() {
    return R"(Usage: vantrel-setup --list
       vantrel-setup --port DEVICE [--com N] [--baud N] [--break hardware|software]
                     [--output DIR] [--prefix DIR]
       vantrel-setup --show [--prefix DIR]
Writes the instrument link settings that Vantrel reads (the host software's settings in a
Wine-style prefix: user.reg and dosdevices/comN).

  --list           the serial ports of this machine: stable name, device, adapter
  --port DEVICE    make COM N a link to DEVICE (its /dev/serial/by-id name when it has
                   one) and store "COMN" as the instrument's port
  --com N          the COM port number, 1 to 255 (default 1)
  --baud N         the instrument's baud rate, such as 9600 or 115200
  --break KIND     wake the instrument with a hardware break or the text "=====" (software)
  --output DIR     the folder for capture files, created when missing
  --prefix DIR     the settings prefix (default $WINEPREFIX, else ~/.wine); one per
                   instrument: WINEPREFIX=~/adcp-boat-a vantrel
  --show           the settings as Vantrel will read them, what they mean on this machine,
                   and each problem with its fix
  --help, --version

Settings not given keep their stored values. Exit status: 0 done, 1 failed or a problem
remains, 2 usage error. See vantrel-setup(1).
)";
}
