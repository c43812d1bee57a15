/*
 * Turns the command line into a SimOptions, checking each value as it is read, and derives the
 * instrument's settings from the result. ParseOptions walks the arguments once; its helpers report
 * a bad value by throwing std::invalid_argument, which it catches and returns as text, so the
 * caller gets either options or a message. ToInstrumentConfig belongs after a successful parse,
 * since it divides by a speed whose range is checked there.
 */
#include "SimOptions.h"

#include "SerialRate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Held in upper case because AddCuts converts each name before looking it up; the error text there
// and HelpText repeat the list and have to change with it.
const std::set<std::string> kCuttable{"CR1", "TS?", "PS0", "PS3", "AX", "AF"};

int ToInt(const std::string& name, const std::string& text, int low, int high) {
    int value = 0;
    // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing text,
    // so " 5", "+5" and "5x" all fail. A number too large for int comes back as an error code and
    // gets the same message.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument("--" + name + " wants a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high) +
                                    ", not \"" + text + "\"");
    return value;
}

double ToDouble(const std::string& name, const std::string& text, double low, double high) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // Text that is no number, or one out of double's range, is refused below because nothing
        // counts as used. Empty text needs its own test there, as 0 used characters would match
        // its size; isfinite is needed for NaN, which passes both range comparisons.
        used = 0;
    }
    if (text.empty() || used != text.size() || !std::isfinite(value) || value < low || value > high)
        throw std::invalid_argument("--" + name + " wants a number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

void AddCuts(std::set<std::string>& cuts, const std::string& list) {
    std::size_t from = 0;
    // The bound includes list.size() so that an empty last name is seen and refused. "CR1,AX"
    // gives CR1 with the comma at 3, then AX from 4 to the end at 6, and stops at 7; "CR1," looks
    // up an empty name at 4 and throws.
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        std::string name = list.substr(from, comma - from);
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        if (kCuttable.count(name) == 0)
            throw std::invalid_argument("--cut-reply knows CR1, TS?, PS0, PS3, AX and AF, not \"" +
                                        name + "\"");
        cuts.insert(name);
        from = comma + 1;
    }
}

} // namespace

bool IsSupportedBaud(int baud) {
    return IsUsualRate(baud);
}

std::optional<std::chrono::sys_time<std::chrono::milliseconds>> ParseClock(std::string_view text) {
    using namespace std::chrono;
    // yy/mm/dd,hh:mm:ss
    static constexpr std::string_view kShape = "99/99/99,99:99:99";
    // The length is compared first, so the loop and the fixed positions read by two() stay inside
    // the text.
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == '9' ? !digit : text[i] != kShape[i])
            return std::nullopt;
    }
    auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const year_month_day date{year{2000 + two(0)}, month{static_cast<unsigned>(two(3))},
                              day{static_cast<unsigned>(two(6))}};
    // ok() refuses days the calendar lacks: 23/02/29 fails while 24/02/29 passes. Years run from
    // 2000 to 2099, and a leap second of 60 is refused.
    if (!date.ok() || two(9) > 23 || two(12) > 59 || two(15) > 59)
        return std::nullopt;
    return sys_days{date} + hours{two(9)} + minutes{two(12)} + seconds{two(15)};
}

// A repeated option overrides its earlier value, except --cut-reply, whose names add up.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    SimOptions o;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string name = args[i];
            std::optional<std::string> inlineValue;
            if (!name.starts_with("--"))
                throw std::invalid_argument("unexpected argument \"" + name + "\"");
            name.erase(0, 2);
            // Only the first "=" separates name from value, so the value may hold more of them.
            // The value is copied out before the name is cut short.
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.erase(eq);
            }
            // Takes the text after "=" or else the next argument, moving i on so that the loop
            // does not read that argument as an option. The next argument is taken whatever it
            // starts with, which lets "--total-error -1.2" work.
            auto value = [&]() -> std::string {
                if (inlineValue)
                    return *inlineValue;
                if (i + 1 >= args.size())
                    throw std::invalid_argument("--" + name + " wants a value");
                return args[++i];
            };
            auto flag = [&] {
                if (inlineValue)
                    throw std::invalid_argument("--" + name + " takes no value");
                return true;
            };

            if (name == "help") {
                o.help = flag();
                // Returns at once: later arguments are not looked at, and the check that --prefix
                // and --com go together is skipped.
                return {o, {}};
            } else if (name == "version") {
                o.version = flag();
                return {o, {}};
            } else if (name == "device") {
                o.device = value();
            } else if (name == "baud") {
                const std::string text = value();
                o.baud = ToInt(name, text, 1, 10'000'000);
                if (!IsSupportedBaud(o.baud))
                    throw std::invalid_argument("--baud " + text +
                                                " is not a rate the line can run at");
            } else if (name == "prefix") {
                o.prefix = value();
            } else if (name == "com") {
                o.com = ToInt(name, value(), 1, 255);
            } else if (name == "serial") {
                o.serial = value();
                const bool bad =
                    o.serial.empty() || std::any_of(o.serial.begin(), o.serial.end(), [](char c) {
                        // The cast matters where char is signed: bytes from 0x80 up would be
                        // negative there and count as control characters, so UTF-8 text would be
                        // refused.
                        return c == '>' || static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
                    });
                if (bad)
                    throw std::invalid_argument("--serial must be printable text without \">\"");
            } else if (name == "clock") {
                const std::string text = value();
                o.clock = ParseClock(text);
                if (!o.clock)
                    throw std::invalid_argument("--clock wants \"yy/mm/dd,hh:mm:ss\", not \"" +
                                                text + "\"");
            } else if (name == "total-error") {
                o.totalError = ToDouble(name, value(), -999.0, 999.0);
            } else if (name == "rotation-seconds") {
                o.rotationSeconds = ToDouble(name, value(), 0.0, 86400.0);
            } else if (name == "speed") {
                // The lower limit keeps the divisor in ToInstrumentConfig above zero.
                o.speed = ToDouble(name, value(), 0.001, 1e6);
            } else if (name == "silent-after") {
                o.silentAfter = ToInt(name, value(), 0, 1'000'000);
            } else if (name == "cut-reply") {
                AddCuts(o.cutReplies, value());
            } else if (name == "noise") {
                o.noise = ToDouble(name, value(), 0.0, 1.0);
            } else if (name == "seed") {
                // ToInt works in int, so the limit stays below its maximum of 2147483647 and the
                // seed covers only part of the unsigned range.
                o.seed = static_cast<std::uint32_t>(ToInt(name, value(), 0, 2'000'000'000));
            } else if (name == "pass-report") {
                o.passReport = flag();
            } else if (name == "two-reports") {
                o.twoReports = flag();
            } else if (name == "hangup-after") {
                o.hangupAfter = ToDouble(name, value(), 0.0, 1e7);
            } else if (name == "transcript") {
                o.transcript = value();
            } else {
                throw std::invalid_argument("unknown option --" + name + " (try --help)");
            }
        }
        // Checked after the loop so that the two may come in either order.
        if (o.prefix.has_value() != o.com.has_value())
            throw std::invalid_argument("--prefix and --com go together");
    } catch (const std::invalid_argument& e) {
        return {std::nullopt, e.what()};
    }
    return {o, {}};
}

// The host's time is used only when no --clock was given. Noise, seed, hang-up and transcript are
// not passed on, as the instrument has no part in them.
InstrumentConfig
SimOptions::ToInstrumentConfig(std::chrono::sys_time<std::chrono::milliseconds> hostNow) const {
    InstrumentConfig config;
    config.serial = serial;
    config.clock = clock.value_or(hostNow);
    config.totalError = totalError;
    // Speed shortens the turn itself, so the instrument needs no notion of it: 10 seconds at speed
    // 4 become 2500 ms. A rotation of 0 makes every sample due at once.
    config.rotation = std::chrono::milliseconds{std::llround(rotationSeconds * 1000.0 / speed)};
    config.silentAfter = silentAfter;
    config.cutReplies = cutReplies;
    config.passReport = passReport;
    config.twoReports = twoReports;
    return config;
}

// A raw string, printed with its line breaks and indentation as they stand. Names, limits and
// defaults are plain text here, so a change to an option has to be repeated by hand.
std::string HelpText() {
    return R"(Usage: adcp-sim [options]
Simulates an ADCP's command prompt on a pseudo-terminal (or a serial device) for Vantrel.
Prints "adcp-sim listening on <path>" (and " as <link>" with --prefix) and runs until SIGINT or SIGTERM.

Line:
  --device PATH           use this serial device instead of a new pseudo-terminal
  --baud N                line rate, output paced at N/10 bytes a second (default 9600)
  --prefix DIR --com N    make DIR/dosdevices/comN a link to the line (removed on exit)
Instrument:
  --serial TEXT           serial number shown by PS0 (default 4321)
  --clock yy/mm/dd,hh:mm:ss  instrument clock at start (default: host local time)
  --total-error X         total error reported by the compass routines (default 1.2)
  --rotation-seconds S    time for one full turn of the ADCP (default 10)
  --speed F               divide the turning time by F (default 1)
Faults:
  --silent-after N        send nothing at all once N commands have been answered
  --cut-reply CMD[,CMD]   cut the reply of CR1, TS?, PS0, PS3, AX or AF short (repeatable)
  --noise RATE            after each byte sent, a random byte (never ">") with probability RATE
  --seed N                seed of the noise (default 1)
  --pass-report           compass routines print "Compass performance not evaluated." instead
  --two-reports           an interim "Total error:" report before the final one
  --hangup-after S        close the line after S seconds and exit
Record:
  --transcript FILE       write each chunk received as "<ms since start> <escaped bytes>"
  --help                  show this text
  --version               show the version
)";
}
