/*
 * Turns the command line into checked SimOptions, and those into the InstrumentConfig that the
 * simulated instrument takes. SimLineOptions declares the options once, and both parsing and the
 * help text are built from it. ParseOptions() hands the parser a callback that copies the given
 * values group by group, leaving the defaults of SimOptions where an option is absent. A value
 * that is malformed or out of range raises OptionError with a message naming the option.
 * ToInstrumentConfig() runs afterwards, when the host's time is known, and fills in the clock and
 * the turning time.
 */
#include "SimOptions.h"

#include "CommandLine.h"
#include "SerialRate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

const std::set<std::string> kCuttable{"CR1", "TS?", "PS0", "PS3", "AX", "AF"};

// Both bounds are inclusive. The number must use up the whole text, so "12x", an empty text and a
// leading space or "+" are refused; a value too large for int is refused through ec.
int ToInt(const std::string& name, const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        throw OptionError("--" + name + " wants a whole number from " + std::to_string(low) +
                          " to " + std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

double ToDouble(const std::string& name, const std::string& text, double low, double high) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // std::stod throws when it finds no number or one out of range. Zero characters used then
        // fails the size check below, so these cases share its message.
        used = 0;
    }
    // An empty text needs its own test, since used and size are both 0 there. The isfinite test
    // stops "nan", which would pass both range comparisons.
    if (text.empty() || used != text.size() || !std::isfinite(value) || value < low || value > high)
        throw OptionError("--" + name + " wants a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

// Adds the names of one comma-separated list in upper case, the form in which Instrument looks
// them up. Names before a bad one are already in the set when the error is thrown.
void AddCuts(std::set<std::string>& cuts, const std::string& list) {
    std::size_t from = 0;
    // With "ts?,ax" from goes 0, 4, 7 and the loop ends past size 6. Using <= also visits the
    // empty name after a trailing comma or in an empty list, which is then refused as unknown.
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        std::string name = list.substr(from, comma - from);
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        if (kCuttable.count(name) == 0)
            throw OptionError("--cut-reply knows CR1, TS?, PS0, PS3, AX and AF, not \"" + name +
                              "\"");
        cuts.insert(name);
        from = comma + 1;
    }
}

} // namespace

bool IsSupportedBaud(int baud) {
    return IsUsualRate(baud);
}

// Gives nullopt for anything but a real date and time in exactly this shape. The reading is stored
// as typed, with no time zone applied.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> ParseClock(std::string_view text) {
    using namespace std::chrono;
    // yy/mm/dd,hh:mm:ss
    static constexpr std::string_view kShape = "99/99/99,99:99:99";
    if (text.size() != kShape.size())
        return std::nullopt;
    // A '9' in the shape stands for any digit; every other character must match itself. This makes
    // the digit arithmetic in two() valid.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == '9' ? !digit : text[i] != kShape[i])
            return std::nullopt;
    }
    auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    // Two-digit years map to 2000 to 2099. date.ok() refuses days such as 23/02/29, while 24/02/29
    // passes.
    const year_month_day date{year{2000 + two(0)}, month{static_cast<unsigned>(two(3))},
                              day{static_cast<unsigned>(two(6))}};
    if (!date.ok() || two(9) > 23 || two(12) > 59 || two(15) > 59)
        return std::nullopt;
    return sys_days{date} + hours{two(9)} + minutes{two(12)} + seconds{two(15)};
}

namespace {

// The option pointers are handles obtained from line, so line must stay the first member: members
// are initialised in the order of declaration.
struct SimLineOptions {
    CommandLine line{"Usage: adcp-sim [options]",
                     "Simulates an ADCP's command prompt on a pseudo-terminal (or a serial device) "
                     "for Vantrel.\nPrints \"adcp-sim listening on <path>\" (and \" as <link>\" "
                     "with --prefix) and runs until\nSIGINT or SIGTERM."};
    CommandLine::Option* device =
        line.Value("--device", "PATH", "use this serial device instead of a new\npseudo-terminal");
    CommandLine::Option* baud =
        line.Value("--baud", "N", "line rate, output paced at N/10 bytes a second\n(default 9600)");
    CommandLine::Option* prefix =
        line.Value("--prefix", "DIR",
                   "with --com: make DIR/dosdevices/comN a link to\nthe line "
                   "(removed on exit)");
    CommandLine::Option* com =
        line.Value("--com", "N", "the COM port number for --prefix, 1 to 255");
    CommandLine::Option* serial =
        line.Value("--serial", "TEXT", "serial number shown by PS0 (default 4321)");
    CommandLine::Option* clock = line.Value(
        "--clock", "yy/mm/dd,hh:mm:ss", "instrument clock at start (default: host\nlocal time)");
    CommandLine::Option* totalError = line.Value(
        "--total-error", "X", "total error reported by the compass routines\n(default 1.2)");
    CommandLine::Option* rotation =
        line.Value("--rotation-seconds", "S", "time for one full turn of the ADCP (default 10)");
    CommandLine::Option* speed =
        line.Value("--speed", "F", "divide the turning time by F (default 1)");
    CommandLine::Option* silentAfter = line.Value(
        "--silent-after", "N", "send nothing at all once N commands have been\nanswered");
    CommandLine::Option* cutReply =
        line.Value("--cut-reply", "CMD[,CMD]",
                   "cut the reply of CR1, TS?, PS0, PS3, AX or AF\nshort "
                   "(repeatable)");
    CommandLine::Option* noise =
        line.Value("--noise", "RATE",
                   "after each byte sent, a random byte (never \">\")\nwith "
                   "probability RATE");
    CommandLine::Option* seed = line.Value("--seed", "N", "seed of the noise (default 1)");
    CommandLine::Option* passReport =
        line.Flag("--pass-report", "compass routines print \"Compass performance not\n"
                                   "evaluated.\" instead");
    CommandLine::Option* twoReports =
        line.Flag("--two-reports", "an interim \"Total error:\" report before the final one");
    CommandLine::Option* hangupAfter =
        line.Value("--hangup-after", "S", "close the line after S seconds and exit");
    CommandLine::Option* transcript = line.Value("--transcript", "FILE",
                                                 "write each chunk received as \"<ms since start>\n"
                                                 "<escaped bytes>\"");

    SimLineOptions() {
        for (CommandLine::Option* o : {device, baud, prefix, com})
            CommandLine::Group(o, "Line");
        for (CommandLine::Option* o : {serial, clock, totalError, rotation, speed})
            CommandLine::Group(o, "Instrument");
        for (CommandLine::Option* o :
             {silentAfter, cutReply, noise, seed, passReport, twoReports, hangupAfter})
            CommandLine::Group(o, "Faults");
        CommandLine::Group(transcript, "Record");
    }

    // Each group's values into `o`, checked, in the order of the help.
    void TakeLine(SimOptions& o) const;
    void TakeInstrument(SimOptions& o) const;
    void TakeFaults(SimOptions& o) const;
};

// Call this only for an option that was given, because the result is dereferenced without a test.
std::string Text(const CommandLine::Option* option) {
    return *CommandLine::Text(option);
}

void SimLineOptions::TakeLine(SimOptions& o) const {
    if (CommandLine::Given(device))
        o.device = Text(device);
    if (CommandLine::Given(baud)) {
        // The range check comes first and gives the message for non-numbers; the second check then
        // narrows the value to the rates IsUsualRate() accepts.
        o.baud = ToInt("baud", Text(baud), 1, 10'000'000);
        if (!IsSupportedBaud(o.baud))
            throw OptionError("--baud " + Text(baud) + " is not a rate the line can run at");
    }
    if (CommandLine::Given(prefix))
        o.prefix = Text(prefix);
    if (CommandLine::Given(com))
        o.com = ToInt("com", Text(com), 1, 255);
}

void SimLineOptions::TakeInstrument(SimOptions& o) const {
    if (CommandLine::Given(serial)) {
        o.serial = Text(serial);
        // A ">" in the serial number would reach the host inside the PS0 reply and be counted as a
        // prompt. The cast keeps bytes from 0x80 up from comparing as negative, so they are
        // accepted.
        const bool bad =
            o.serial.empty() || std::any_of(o.serial.begin(), o.serial.end(), [](char c) {
                return c == '>' || static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
            });
        if (bad)
            throw OptionError("--serial must be printable text without \">\"");
    }
    if (CommandLine::Given(clock)) {
        o.clock = ParseClock(Text(clock));
        if (!o.clock)
            throw OptionError("--clock wants \"yy/mm/dd,hh:mm:ss\", not \"" + Text(clock) + "\"");
    }
    if (CommandLine::Given(totalError))
        o.totalError = ToDouble("total-error", Text(totalError), -999.0, 999.0);
    if (CommandLine::Given(rotation))
        o.rotationSeconds = ToDouble("rotation-seconds", Text(rotation), 0.0, 86400.0);
    // The lower bound above zero matters, since ToInstrumentConfig() divides by the speed.
    if (CommandLine::Given(speed))
        o.speed = ToDouble("speed", Text(speed), 0.001, 1e6);
}

void SimLineOptions::TakeFaults(SimOptions& o) const {
    if (CommandLine::Given(silentAfter))
        o.silentAfter = ToInt("silent-after", Text(silentAfter), 0, 1'000'000);
    // The option may be repeated: the lists merge into one set, so a name given twice counts once.
    for (const std::string& list : CommandLine::Texts(cutReply))
        AddCuts(o.cutReplies, list);
    if (CommandLine::Given(noise))
        o.noise = ToDouble("noise", Text(noise), 0.0, 1.0);
    // The upper limit fits in a 32-bit int and the lower one is 0, so the cast keeps the value.
    if (CommandLine::Given(seed))
        o.seed = static_cast<std::uint32_t>(ToInt("seed", Text(seed), 0, 2'000'000'000));
    o.passReport = CommandLine::Given(passReport);
    o.twoReports = CommandLine::Given(twoReports);
    if (CommandLine::Given(hangupAfter))
        o.hangupAfter = ToDouble("hangup-after", Text(hangupAfter), 0.0, 1e7);
}

} // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    SimLineOptions s;
    SimOptions o;
    const CommandLine::Parsed parsed = s.line.Parse(args, [&] {
        s.TakeLine(o);
        s.TakeInstrument(o);
        s.TakeFaults(o);
        if (CommandLine::Given(s.transcript))
            o.transcript = Text(s.transcript);
        // Checked once all groups are taken, so the order of the two options on the command line
        // does not matter.
        if (o.prefix.has_value() != o.com.has_value())
            throw OptionError("--prefix and --com go together");
    });
    switch (parsed.outcome) {
    case CommandLine::Outcome::Help:
        o.help = true;
        break;
    case CommandLine::Outcome::Version:
        o.version = true;
        break;
    case CommandLine::Outcome::Error:
        // An error returns no options, only the message; the other outcomes return options and an
        // empty message, with help or version set where asked for.
        return {std::nullopt, parsed.error};
    case CommandLine::Outcome::Run:
        break;
    }
    return {o, {}};
}

InstrumentConfig
SimOptions::ToInstrumentConfig(std::chrono::sys_time<std::chrono::milliseconds> hostNow) const {
    InstrumentConfig config;
    config.serial = serial;
    // Without --clock the instrument starts at the host time the caller passes in.
    config.clock = clock.value_or(hostNow);
    config.totalError = totalError;
    // A rotation of 10 s at speed 4 gives 10 * 1000 / 4 = 2500 ms, rounded to the nearest
    // millisecond.
    config.rotation = std::chrono::milliseconds{std::llround(rotationSeconds * 1000.0 / speed)};
    config.silentAfter = silentAfter;
    config.cutReplies = cutReplies;
    config.passReport = passReport;
    config.twoReports = twoReports;
    return config;
}

// Builds a fresh set of options just for its text, so no parsing has to happen first.
std::string HelpText() {
    SimLineOptions s;
    return s.line.Help();
}
