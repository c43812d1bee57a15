/*
 * Follows the command line from separate words to the settings of an instrument. ParseOptions
 * returns either a set of options or an error text, so each test checks which one it got before
 * using it. ToInstrumentConfig then combines the options with the host time, which serves only as
 * a fallback for the clock. The cases cover the defaults, both ways of writing a value, the two
 * options that override the rest, and the messages for bad input.
 */
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

TEST(SimOptions, DefaultsWithoutArguments) {
    const ParsedOptions parsed = ParseOptions({});
    // The options are dereferenced on the next line, so a failed parse has to end the test here
    // and show its error.
    ASSERT_TRUE(parsed.options) << parsed.error;
    const SimOptions& o = *parsed.options;
    EXPECT_FALSE(o.device);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.serial, "4321");
    EXPECT_FALSE(o.clock);
    EXPECT_DOUBLE_EQ(o.totalError, 1.2);
    // Unset is different from 0 here: unset means the instrument does not fall silent, while 0
    // makes it mute from the start.
    EXPECT_FALSE(o.silentAfter);
    EXPECT_TRUE(o.cutReplies.empty());
    EXPECT_FALSE(o.passReport);
    EXPECT_FALSE(o.twoReports);
    EXPECT_FALSE(o.hangupAfter);
    EXPECT_FALSE(o.transcript);
}

TEST(SimOptions, EveryOptionInBothSpellings) {
    const std::vector<std::string> spaced{"--device",
                                          "/dev/ttyUSB0",
                                          "--baud",
                                          "1200",
                                          "--prefix",
                                          "/tmp/p",
                                          "--com",
                                          "3",
                                          "--serial",
                                          "SN 77",
                                          "--clock",
                                          "24/02/29,23:59:58",
                                          "--total-error",
                                          "0.8",
                                          "--rotation-seconds",
                                          "4",
                                          "--speed",
                                          "2",
                                          "--silent-after",
                                          "5",
                                          "--cut-reply",
                                          "ps0,Ts?",
                                          "--cut-reply",
                                          "ax",
                                          "--noise",
                                          "0.25",
                                          "--seed",
                                          "9",
                                          "--pass-report",
                                          "--two-reports",
                                          "--hangup-after",
                                          "1.5",
                                          "--transcript",
                                          "/tmp/t.txt"};
    // Builds the second spelling from the first, so that the two lists cannot drift apart:
    // "--serial" and "SN 77" become the single word "--serial=SN 77".
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        // These two take no value and stand alone. A further flag of this kind in the list must be
        // named here too, or it would swallow the option behind it and shift all later pairs.
        if (spaced[i] == "--pass-report" || spaced[i] == "--two-reports") {
            joined.push_back(spaced[i]);
        } else {
            joined.push_back(spaced[i] + "=" + spaced[i + 1]);
            ++i;
        }
    }
    for (const auto& args : {spaced, joined}) {
        const ParsedOptions parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        const SimOptions& o = *parsed.options;
        EXPECT_EQ(o.device, "/dev/ttyUSB0");
        EXPECT_EQ(o.baud, 1200);
        EXPECT_EQ(o.prefix, "/tmp/p");
        EXPECT_EQ(o.com, 3);
        EXPECT_EQ(o.serial, "SN 77");
        EXPECT_EQ(o.clock, ParseClock("24/02/29,23:59:58"));
        EXPECT_DOUBLE_EQ(o.totalError, 0.8);
        EXPECT_EQ(o.silentAfter, 5);
        // Three rules in one result: a comma separates names, lower case is accepted and stored in
        // upper case, and a repeated --cut-reply adds to the earlier names instead of replacing
        // them.
        EXPECT_EQ(o.cutReplies, (std::set<std::string>{"PS0", "TS?", "AX"}));
        EXPECT_DOUBLE_EQ(o.noise, 0.25);
        EXPECT_EQ(o.seed, 9u);
        EXPECT_TRUE(o.passReport);
        EXPECT_TRUE(o.twoReports);
        EXPECT_EQ(o.hangupAfter, 1.5);
        EXPECT_EQ(o.transcript, "/tmp/t.txt");

        // The host time passed here is empty and must have no effect, because --clock was given.
        const InstrumentConfig config = o.ToInstrumentConfig({});
        EXPECT_EQ(config.serial, "SN 77");
        EXPECT_EQ(config.clock, *ParseClock("24/02/29,23:59:58"));
        // Four seconds at speed 2 leave 2000 ms.
        EXPECT_EQ(config.rotation, 2000ms) << "rotation seconds divided by speed";
        EXPECT_EQ(config.silentAfter, 5);
        EXPECT_EQ(config.cutReplies.size(), 3u);
        EXPECT_TRUE(config.passReport);
        EXPECT_TRUE(config.twoReports);
        EXPECT_DOUBLE_EQ(config.totalError, 0.8);
    }
}

TEST(SimOptions, ClockFallsBackToTheHostTime) {
    // The odd 678 ms show that the host time is taken over in full and not cut to whole seconds,
    // which is as fine as the --clock text can go.
    const auto host = *ParseClock("26/01/02,03:04:05") + 678ms;
    EXPECT_EQ(ParseOptions({}).options->ToInstrumentConfig(host).clock, host);
}

TEST(SimOptions, HelpNeedsNothingElse) {
    // The unknown option behind --help must not turn the request for help into an error.
    const ParsedOptions parsed = ParseOptions({"--help", "--bogus"});
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->help);
    // A list kept by hand: an option added to the program is checked against the help text only
    // once it is named here.
    for (const char* option : {"--device", "--baud", "--prefix", "--com", "--serial", "--clock",
                               "--total-error", "--rotation-seconds", "--speed", "--silent-after",
                               "--cut-reply", "--noise", "--pass-report", "--two-reports",
                               "--hangup-after", "--transcript", "--help", "--version"})
        EXPECT_NE(HelpText().find(option), std::string::npos) << option;
}

TEST(SimOptions, VersionNeedsNothingElse) {
    const ParsedOptions parsed = ParseOptions({"--version", "--bogus"});
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->version);
    // Being a flag, --version refuses a value, and with it the whole command line.
    EXPECT_FALSE(ParseOptions({"--version=1"}).options);
}

TEST(SimOptions, RejectsBadArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // Only a distinctive part of each message is given, so the wording around it may change.
    // Several cases sit just past a limit or look valid at first: 0 and 256 lie on either side of
    // the range 1 to 255, 1000 is a whole number but not a line rate, February 30 has the right
    // shape but is no date, and "1.2x" must not be read as 1.2. A serial number containing ">" is
    // refused because it would look like a prompt inside a reply.
    const Case cases[] = {
        {"unknown option", {"--bogus"}, "unknown option --bogus"},
        {"bare word", {"pty"}, "unexpected argument"},
        {"missing value", {"--baud"}, "--baud needs a value"},
        {"baud not a number", {"--baud", "fast"}, "--baud wants a whole number"},
        {"baud not a line rate", {"--baud", "1000"}, "not a rate the line can run at"},
        {"com out of range",
         {"--prefix", "/p", "--com", "256"},
         "--com wants a whole number from 1 to 255"},
        {"com zero", {"--prefix", "/p", "--com", "0"}, "--com wants"},
        {"prefix alone", {"--prefix", "/p"}, "--prefix and --com go together"},
        {"com alone", {"--com", "1"}, "--prefix and --com go together"},
        {"serial with prompt", {"--serial", "12>3"}, "--serial"},
        {"serial with CR", {"--serial", "12\r"}, "--serial"},
        {"empty serial", {"--serial", ""}, "--serial"},
        {"clock shape", {"--clock", "2025-03-14 10:20:30"}, "--clock wants"},
        {"clock date", {"--clock", "25/02/30,10:20:30"}, "--clock wants"},
        {"clock hour", {"--clock", "25/02/20,24:00:00"}, "--clock wants"},
        {"total error text", {"--total-error", "1.2x"}, "--total-error wants a number"},
        {"negative rotation", {"--rotation-seconds", "-1"}, "--rotation-seconds"},
        {"zero speed", {"--speed", "0"}, "--speed"},
        {"negative silence", {"--silent-after", "-1"}, "--silent-after"},
        {"unknown cut", {"--cut-reply", "PS9"}, "--cut-reply knows"},
        {"empty cut", {"--cut-reply", ""}, "--cut-reply knows"},
        {"noise above one", {"--noise", "1.5"}, "--noise"},
        {"flag with value", {"--pass-report=yes"}, "--pass-report takes no value"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = ParseOptions(c.args);
        // A refused command line gives no options at all, not a partly filled set, so a caller
        // cannot go on with defaults by mistake.
        EXPECT_FALSE(parsed.options) << c.name;
        EXPECT_NE(parsed.error.find(c.message), std::string::npos)
            << c.name << ": " << parsed.error;
    }
}
