/*
 * Drives a simulated instrument through bytes and times handed in by the test, so no test waits on
 * a real clock. Receive and Break feed it, Advance carries a timed routine up to a given moment,
 * and TakeOutput drains what has been said since the last drain. Because output piles up until it
 * is drained, the order of these calls decides which text a check sees. The checks pair the
 * drained text with CurrentMode and count ">" characters, since a prompt too many or too few would
 * mislead whoever reads the line. Faults such as silence, cut replies and doubled reports are
 * switched on through the config before the instrument is built.
 */
#include "Instrument.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using Mode = Instrument::Mode;

namespace {

// Leaves the instrument in Command mode at time 0. The drain throws the banner away: its prompt
// would otherwise add one to the first count of ">" in a test and break the checks on how a reply
// starts.
Instrument Awake(InstrumentConfig config = TestConfig()) {
    Instrument instrument(std::move(config), 0ms);
    instrument.Receive("=====\r", 0ms);
    instrument.TakeOutput();
    return instrument;
}

// Feeds and drains in one call, so the result holds just the answer to these bytes, provided
// earlier output was already taken. The time falls back to 0 when left out, even after RunClock
// has moved the instrument on to a later moment; tests that depend on elapsed time must pass it.
std::string Say(Instrument& instrument, std::string_view bytes,
                std::chrono::milliseconds now = 0ms) {
    instrument.Receive(bytes, now);
    return instrument.TakeOutput();
}

// Runs the timed part of a routine to its end and gives what was said meanwhile.
std::string RunClock(Instrument& instrument) {
    std::string out;
    // Jumps from one due moment to the next instead of stepping by a fixed interval, so no event
    // is skipped whatever the rotation time. The loop ends when nothing is due, which relies on
    // Advance using up the event it was called for.
    while (const auto due = instrument.NextDue()) {
        instrument.Advance(*due);
        out += instrument.TakeOutput();
    }
    return out;
}

} // namespace

TEST(InstrumentWakeUp, SleepsUntilWokenAndIgnoresCommandsMeanwhile) {
    Instrument instrument(TestConfig(), 0ms);
    EXPECT_EQ(instrument.CurrentMode(), Mode::Asleep);
    // Three carriage returns reach a sleeping instrument, two of them ending valid commands, and
    // not even an echo comes back.
    EXPECT_EQ(Say(instrument, "CR1\rPS0\r\r"), "");
    const std::string banner = Say(instrument, "=====\r");
    EXPECT_NE(banner.find("BREAK received, ADCP awake."), std::string::npos);
    EXPECT_TRUE(banner.ends_with("\r\n>"));
    // A single prompt shows that the commands sent during sleep were dropped, not queued: had they
    // been kept, their replies would add prompts after the banner.
    EXPECT_EQ(Count(banner, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::Command);
}

TEST(InstrumentWakeUp, WhatWakesAndWhatDoesNot) {
    struct Case {
        const char* name;
        std::string input;
        bool wakes;
    };
    // The rule these cases pin down: an unbroken run of at least five equals signs with a CR
    // directly behind it. What comes before the run does not matter, but a character inside it
    // restarts the count, so "==x===" ends with a run of three.
    const Case cases[] = {
        {"five equals and CR", "=====\r", true},
        {"more than five equals", "========\r", true},
        {"noise before the equals", "xy=====\r", true},
        {"four equals", "====\r", false},
        {"equals then LF", "=====\n", false},
        {"space before CR", "===== \r", false},
        {"broken run", "==x===\r", false},
        {"equals without CR", "=====", false},
    };
    for (const auto& c : cases) {
        // A new instrument for each case, so that equals signs left over from one input cannot
        // complete a wake-up in the next.
        Instrument instrument(TestConfig(), 0ms);
        const std::string out = Say(instrument, c.input);
        EXPECT_EQ(out.ends_with("\r\n>"), c.wakes) << c.name;
        EXPECT_EQ(instrument.CurrentMode() == Mode::Command, c.wakes) << c.name;
    }
}

TEST(InstrumentWakeUp, BreakWakesInAnyState) {
    Instrument instrument(TestConfig(), 0ms);
    instrument.Break(0ms);
    EXPECT_TRUE(instrument.TakeOutput().ends_with("\r\n>"));
    Say(instrument, "ax\r");
    // Stops the test if the routine did not start, because the second break would then only repeat
    // a break from Command mode and prove nothing about interrupting a turn.
    ASSERT_EQ(instrument.CurrentMode(), Mode::EvalTurning);
    instrument.Break(100ms);
    EXPECT_TRUE(instrument.TakeOutput().ends_with("\r\n>"));
    EXPECT_EQ(instrument.CurrentMode(), Mode::Command);
}

TEST(InstrumentWakeUp, SameAnswerInEveryTwoChunkSplit) {
    const std::string input = "=====\rCR1\r";
    Instrument whole(TestConfig(), 0ms);
    const std::string expected = Say(whole, input);
    // The cut runs from 0 to the full length of 10, so an empty read before or after the data is
    // tried as well. A cut at 3 gives "===" and then "==\rCR1\r": the count of equals signs has to
    // survive from one Receive to the next.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        Instrument split(TestConfig(), 0ms);
        std::string out = Say(split, input.substr(0, cut));
        out += Say(split, input.substr(cut));
        EXPECT_EQ(out, expected) << "split at " << cut;
    }
}

TEST(InstrumentWakeUp, AbortsRoutineAndDiscardsHalfTypedLine) {
    Instrument instrument = Awake();
    Say(instrument, "ax\r");
    EXPECT_TRUE(Say(instrument, "=====\r", 100ms).ends_with("\r\n>"));
    EXPECT_EQ(instrument.CurrentMode(), Mode::Command);
    // The aborted turn must also take its pending events with it; otherwise headings would go on
    // appearing behind the command prompt.
    EXPECT_FALSE(instrument.NextDue().has_value());

    // If the wake-up kept the half-typed "PS", the "3" sent afterwards would complete it to PS3, a
    // valid command. The error naming only "3" proves that the line was emptied.
    Say(instrument, "PS");
    Say(instrument, "=====\r");
    const std::string out = Say(instrument, "3\r");
    EXPECT_NE(out.find("ERR: unknown command: 3"), std::string::npos);
}

TEST(InstrumentWakeUp, EqualsThatAreNotAWakeUpReachTheCommandLine) {
    Instrument instrument = Awake();
    // The run of two equals signs could still have grown into a wake-up when it arrived. Once "B"
    // breaks it, both characters must be handed to the command line in their place, ahead of the
    // "B".
    const std::string out = Say(instrument, "A==B\r");
    EXPECT_NE(out.find("A==B"), std::string::npos);
    EXPECT_NE(out.find("ERR: unknown command: A==B"), std::string::npos);
}

TEST(InstrumentCommands, EachReplyIsEchoedAndEndsInOnePrompt) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"factory defaults", "CR1\r", "[Parameters set to FACTORY defaults]"},
        {"clock", "Ts?\r", "TS = 25/03/14,10:20:30.00 - Time stamp"},
        {"configuration", "PS0\r", "\r\n    Instrument S/N:  4321       Frequency: 614400 HZ\r\n"},
        {"geometry", "PS3\r", "Instrument transformation matrix"},
        {"lower case", "ps0\r", "Instrument S/N:  4321       Frequency:"},
        {"unknown", "XYZ\r", "ERR: unknown command: XYZ"},
        {"empty line", "\r", ""},
    };
    for (const auto& c : cases) {
        Instrument instrument = Awake();
        const std::string in = c.input;
        const std::string out = Say(instrument, in);
        // Compares everything but the final CR, so each input in the table has to end in one. For
        // the empty line the compared text is empty and this check passes by itself; the prompt
        // checks below do the work there.
        EXPECT_TRUE(out.starts_with(in.substr(0, in.size() - 1))) << c.name << ": echo";
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name;
        EXPECT_TRUE(out.ends_with("\r\n>")) << c.name;
        EXPECT_EQ(Count(out, ">"), 1) << c.name;
        EXPECT_EQ(instrument.CurrentMode(), Mode::Command) << c.name;
    }
}

TEST(InstrumentCommands, LineEndingsAndEditing) {
    Instrument instrument = Awake();
    // Without this rule a CR LF pair would count as a command and an empty line, and give two
    // prompts.
    EXPECT_EQ(Count(Say(instrument, "CR1\r\n"), ">"), 1) << "LF after CR is ignored";

    // The backspace removes the 9, so the line that runs is PS0. Its echo is backspace, space,
    // backspace: step back, blank the character, step back again.
    const std::string edited = Say(instrument, "PS9\b0\r");
    EXPECT_NE(edited.find("PS9\b \b0"), std::string::npos);
    EXPECT_NE(edited.find("Instrument S/N:"), std::string::npos);

    // DEL erases like backspace. On an empty line it must echo nothing, or the cursor would be
    // moved back over the prompt.
    const std::string erasedTooMuch = Say(instrument, "\x7f\x7fTs?\r");
    EXPECT_TRUE(erasedTooMuch.starts_with("Ts?")) << "nothing to erase: no echo";
}

TEST(InstrumentCommands, TypedPromptCharacterIsNeitherEchoedNorKept) {
    Instrument instrument = Awake();
    // Both typed ">" characters vanish, leaving PS0. Echoing them would give three ">" in the
    // output, and a reader waiting for the prompt would stop too early.
    const std::string out = Say(instrument, "P>S0>\r");
    EXPECT_EQ(Count(out, ">"), 1);
    EXPECT_NE(out.find("Instrument S/N:"), std::string::npos);
}

TEST(InstrumentCommands, SerialNumberStandsBetweenTheMarksAsGiven) {
    // The padded serial " 77 " must keep its own spaces in addition to those of the layout, so a
    // reader can only find it by cutting between the two fixed marks, not by splitting at spaces.
    for (const std::string serial : {"4321", " 77 ", "SN-0042"}) {
        InstrumentConfig config = TestConfig();
        config.serial = serial;
        Instrument instrument = Awake(config);
        EXPECT_NE(Say(instrument, "PS0\r")
                      .find("Instrument S/N:  " + serial + "       Frequency: 614400 HZ\r\n"),
                  std::string::npos)
            << serial;
    }
}

TEST(InstrumentClock, ReadsTheConfiguredClockAdvancedByElapsedTime) {
    struct Case {
        const char* start;
        std::chrono::milliseconds elapsed;
        const char* reading;
    };
    // The reading is the configured start plus the elapsed time, shown in hundredths: 30 s plus
    // 1234 ms reads 31.23. The last two rows carry through every field: 1500 ms after the last
    // second of year 99 gives half a second into year 00, and 24 is a leap year, so February 28 is
    // followed by the 29th.
    const Case cases[] = {
        {"25/03/14,10:20:30", 0ms, "25/03/14,10:20:30.00"},
        {"25/03/14,10:20:30", 1234ms, "25/03/14,10:20:31.23"},
        {"99/12/31,23:59:59", 1500ms, "00/01/01,00:00:00.50"},
        {"24/02/28,23:59:59", 1000ms, "24/02/29,00:00:00.00"},
    };
    for (const auto& c : cases) {
        InstrumentConfig config = TestConfig();
        config.clock = *ParseClock(c.start);
        Instrument instrument = Awake(config);
        const std::string out = Say(instrument, "Ts?\r", c.elapsed);
        EXPECT_NE(out.find(std::string("\r\nTS = ") + c.reading + " - "), std::string::npos)
            << c.start;
        // ClockReading takes no time of its own; it must agree with the time that the Receive call
        // above brought in.
        EXPECT_EQ(instrument.ClockReading(), c.reading);
    }
}

TEST(InstrumentClock, SetByCommandAndRejectsBadTimes) {
    Instrument instrument = Awake();
    // The new time holds from the moment of the command, here 5000 ms. A query at 7500 ms is 2500
    // ms later and so reads 00:00:02.50, not 7.50 seconds.
    EXPECT_EQ(Count(Say(instrument, "TS250101000000\r", 5000ms), "ERR"), 0);
    EXPECT_NE(Say(instrument, "Ts?\r", 7500ms).find("TS = 25/01/01,00:00:02.50 - "),
              std::string::npos);
    // Twelve digits, so the shape is right, but month 13 and day 99 do not exist. The next check
    // has the opposite fault: sensible fields with two digits too few.
    EXPECT_NE(Say(instrument, "TS251399000000\r").find("ERR: time must be TSyymmddhhmmss"),
              std::string::npos);
    EXPECT_NE(Say(instrument, "TS2501010000\r").find("ERR"), std::string::npos);
}

TEST(InstrumentEvaluation, PromptsAtEachHalfTurnThenReportsAfterTheFullTurn) {
    Instrument instrument = Awake();
    const std::string start = Say(instrument, "ax\r", 0ms);
    EXPECT_NE(start.find("Half turn 1 of 2"), std::string::npos);
    EXPECT_EQ(Count(start, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::EvalTurning);

    // Advancing to one millisecond before the half turn and then onto it pins the moment exactly:
    // headings but no prompt at 4999 ms, the prompt at 5000 ms. The full turn is bracketed in the
    // same way at 9999 and 10000 ms.
    instrument.Advance(4999ms);
    const std::string firstHalf = instrument.TakeOutput();
    EXPECT_EQ(Count(firstHalf, "Hdg"), 5);
    EXPECT_EQ(Count(firstHalf, ">"), 0);

    instrument.Advance(5000ms);
    const std::string turnover = instrument.TakeOutput();
    EXPECT_NE(turnover.find("Half turn 2 of 2"), std::string::npos);
    EXPECT_EQ(Count(turnover, ">"), 1);

    instrument.Advance(9999ms);
    EXPECT_EQ(instrument.TakeOutput().find("Total error:"), std::string::npos);
    instrument.Advance(10'000ms);
    const std::string results = instrument.TakeOutput();
    // The pattern includes the line breaks and the "<<" end mark, so a report that shares its line
    // with other text or lacks its end fails here.
    EXPECT_NE(results.find("\r\n  Total error:   1.20 degrees  <<\r\n"), std::string::npos);
    EXPECT_TRUE(results.ends_with("\r\n>"));
    EXPECT_EQ(Count(results, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::ResultsMenu);
    EXPECT_FALSE(instrument.NextDue().has_value());
}

TEST(InstrumentEvaluation, KeysWhileTurningAreIgnored) {
    Instrument instrument = Awake();
    Say(instrument, "ax\r");
    // D and c have a meaning in the results menu, so keys sent too early must be swallowed here
    // without echo or prompt, and the turn goes on.
    EXPECT_EQ(Say(instrument, "Dc \r", 100ms), "");
    EXPECT_EQ(instrument.CurrentMode(), Mode::EvalTurning);
}

TEST(InstrumentEvaluation, ResultsMenuAndLeaving) {
    Instrument instrument = Awake();
    Say(instrument, "ax\r");
    RunClock(instrument);

    // The CR is ignored too: the menu acts on single keys and does not collect a line. The letters
    // work in either case, "d" here and "D" in the zero rotation test.
    EXPECT_EQ(Say(instrument, "x\r7"), "") << "other keys are ignored";
    const std::string display = Say(instrument, "d");
    EXPECT_NE(display.find("Heading   Error (degrees)"), std::string::npos);
    EXPECT_EQ(display.find("Total error:"), std::string::npos)
        << "the table only, no second report";
    EXPECT_EQ(Count(display, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::ResultsMenu);

    const std::string cont = Say(instrument, "C");
    EXPECT_NE(cont.find("Press any key to leave the compass routine."), std::string::npos);
    EXPECT_EQ(Count(cont, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::LeaveWait);

    const std::string leave = Say(instrument, "\r");
    EXPECT_NE(leave.find("sleeps until woken"), std::string::npos);
    // No prompt on the way out, because the instrument is asleep by then and takes no command, as
    // the unanswered PS0 below shows.
    EXPECT_EQ(Count(leave, ">"), 0);
    EXPECT_EQ(instrument.CurrentMode(), Mode::Asleep);
    EXPECT_EQ(Say(instrument, "PS0\r"), "");
}

TEST(InstrumentCalibration, QuestionsReadFromTheStreamInOrder) {
    Instrument instrument = Awake();
    // The whole dialogue arrives in one read. Each CR must switch the mode before the next byte is
    // looked at, so that "c" answers the first question and "a" the second instead of running as
    // commands.
    const std::string out = Say(instrument, "af\rc\ra\r");
    EXPECT_EQ(Count(out, ">"), 2);
    // The pattern ends in the echoed answer right behind the prompt, which proves that the
    // question was printed before its answer was read.
    const auto first = out.find("Calibrate now (C) or quit (Q)?\r\n>c");
    const auto second = out.find("Transducer head down (A) or up (B)?\r\n>a");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(out.find("Turn 1 of 2"), std::string::npos);
    EXPECT_EQ(instrument.CurrentMode(), Mode::CalTurning);

    const std::string turns = RunClock(instrument);
    // Two turns of twelve headings each.
    EXPECT_EQ(Count(turns, "Hdg"), 24);
    EXPECT_NE(turns.find("Turn 2 of 2"), std::string::npos);
    EXPECT_NE(turns.find("Total error:   1.20 degrees  <<"), std::string::npos);
    // The one prompt belongs to the results menu. Unlike the evaluation, which prompts at its half
    // turn, the second calibration turn begins without a prompt.
    EXPECT_EQ(Count(turns, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::ResultsMenu);
}

TEST(InstrumentCalibration, SameAnswerInEveryTwoChunkSplitOfTheBurst) {
    const std::string burst = "af\rc\ra\r";
    Instrument whole = Awake();
    const std::string expected = Say(whole, burst);
    for (std::size_t cut = 0; cut <= burst.size(); ++cut) {
        Instrument split = Awake();
        std::string out = Say(split, burst.substr(0, cut));
        out += Say(split, burst.substr(cut));
        EXPECT_EQ(out, expected) << "split at " << cut;
    }
}

TEST(InstrumentCalibration, WrongAnswersAskAgainAndQuitCancels) {
    Instrument instrument = Awake();
    Say(instrument, "af\r");
    // A wrong answer costs one hint and one new prompt and leaves the mode as it was, so the same
    // question can still be answered.
    const std::string again = Say(instrument, "x\r");
    EXPECT_NE(again.find("Please answer C or Q."), std::string::npos);
    EXPECT_EQ(Count(again, ">"), 1);
    EXPECT_EQ(instrument.CurrentMode(), Mode::CalAskMode);

    Say(instrument, "c\r");
    const std::string again2 = Say(instrument, "z\r");
    EXPECT_NE(again2.find("Please answer A or B."), std::string::npos);
    EXPECT_EQ(instrument.CurrentMode(), Mode::CalAskOrientation);
    Say(instrument, "b\r");
    EXPECT_EQ(instrument.CurrentMode(), Mode::CalTurning);

    // A second instrument is needed, as the first one is already turning and past the question
    // that offers Q.
    Instrument quitter = Awake();
    Say(quitter, "af\r");
    const std::string quit = Say(quitter, "q\r");
    EXPECT_NE(quit.find("Calibration cancelled."), std::string::npos);
    EXPECT_TRUE(quit.ends_with("\r\n>"));
    EXPECT_EQ(quitter.CurrentMode(), Mode::Command);
}

TEST(InstrumentCalibration, ZeroRotationFinishesBeforeTheNextByte) {
    InstrumentConfig config = TestConfig();
    config.rotation = 0ms;
    Instrument instrument = Awake(config);
    // With no rotation time the routine must finish inside Receive, between the last CR and the D.
    // The D then counts as a menu key; if the end were left to a later Advance, it would be
    // swallowed as a key pressed while turning.
    const std::string out = Say(instrument, "af\rc\ra\rD");
    EXPECT_NE(out.find("Total error:"), std::string::npos);
    EXPECT_EQ(Count(out, ">"), 4) << "two questions, the results menu, and the menu again after D";
}

TEST(InstrumentFaults, SilentAfterCommandsSendsNothingAtAll) {
    InstrumentConfig config = TestConfig();
    // The wake-up is not counted as a command: CR1 is the first, gets its full reply and prompt,
    // and only then does the silence begin.
    config.silentAfter = 1;
    Instrument instrument(config, 0ms);
    const std::string out = Say(instrument, "=====\rCR1\rTs?\r");
    EXPECT_NE(out.find("FACTORY defaults]\r\n>"), std::string::npos);
    EXPECT_TRUE(out.ends_with("FACTORY defaults]\r\n>"))
        << "no echo, no reply after the first command";
    EXPECT_TRUE(instrument.Mute());
    EXPECT_EQ(Say(instrument, "=====\r"), "") << "not even the banner";
    instrument.Break(0ms);
    EXPECT_EQ(instrument.TakeOutput(), "");

    // Zero commands means mute from the start, so the banner is missing as well.
    config.silentAfter = 0;
    Instrument mute(config, 0ms);
    EXPECT_EQ(Say(mute, "=====\rCR1\r"), "");
}

TEST(InstrumentFaults, SilenceWaitsForTheRoutineToEnd) {
    InstrumentConfig config = TestConfig();
    config.silentAfter = 1;
    config.rotation = 0ms;
    Instrument instrument(config, 0ms);
    // The command "ax" uses up the allowance, yet its routine is still served to the end: D shows
    // the table, c continues and the space leaves. Silence begins only after that, which is why
    // the second row of equals signs stays unanswered.
    const std::string out = Say(instrument, "=====\rax\rDc =====\r");
    EXPECT_NE(out.find("Total error:"), std::string::npos);
    EXPECT_NE(out.find("sleeps until woken"), std::string::npos);
    EXPECT_EQ(Count(out, "BREAK received"), 1) << "the second wake-up is not answered";
}

TEST(InstrumentFaults, CutRepliesLoseTheirEndMarksButKeepThePrompt) {
    struct Case {
        const char* command;
        const char* input;
        const char* present;
        const char* absent;
    };
    // Each cut drops the text that marks the end of a reply but still sends the prompt. PS0, for
    // example, stops after the serial number, so a reader that trusts the prompt alone would take
    // an unfinished value as complete.
    const Case cases[] = {
        {"PS0", "PS0\r", "Instrument S/N:  4321\r\n>", "Frequency:"},
        {"TS?", "Ts?\r", "TS = 25/03/14,10:20:30.00\r\n>", " - "},
        {"CR1", "CR1\r", "[Parameters set to FAC\r\n>", "defaults]"},
        {"PS3", "PS3\r", "Azimuth", "matrix"},
        {"AX", "ax\r", "Total error:   1.20 degrees\r\n", "<<"},
        {"AF", "af\rc\ra\r", "Total error:   1.20 degrees\r\n", "<<"},
    };
    for (const auto& c : cases) {
        InstrumentConfig config = TestConfig();
        // The names are the command words in upper case, with the question mark kept for TS?,
        // although the input itself may be typed in lower case.
        config.cutReplies = {c.command};
        Instrument instrument = Awake(config);
        std::string out = Say(instrument, c.input);
        // Only the two compass routines have timed parts. For the other commands nothing is due
        // and this adds nothing.
        out += RunClock(instrument);
        EXPECT_NE(out.find(c.present), std::string::npos) << c.command;
        EXPECT_EQ(out.find(c.absent), std::string::npos) << c.command;
        EXPECT_TRUE(out.ends_with("\r\n>")) << c.command;
    }
}

TEST(InstrumentFaults, PassReportInsteadOfTheRoutine) {
    InstrumentConfig config = TestConfig();
    config.passReport = true;

    Instrument evaluation = Awake(config);
    // No clock is run: the report comes at once in place of the turning, and the instrument goes
    // back to Command mode without passing through the results menu.
    const std::string eval = Say(evaluation, "ax\r");
    EXPECT_NE(eval.find("\r\nCompass performance not evaluated.\r\n>"), std::string::npos);
    EXPECT_EQ(Count(eval, ">"), 1);
    EXPECT_EQ(evaluation.CurrentMode(), Mode::Command);

    Instrument calibration = Awake(config);
    // Calibration still asks both questions first; only the turns and the error report are
    // replaced.
    const std::string cal = Say(calibration, "af\rc\ra\r");
    EXPECT_EQ(Count(cal, ">"), 3) << "two questions, then the command prompt";
    EXPECT_TRUE(cal.ends_with("Compass performance not evaluated.\r\n>"));
    EXPECT_EQ(cal.find("Total error"), std::string::npos);
}

TEST(InstrumentFaults, TwoReportsInterimFirst) {
    InstrumentConfig config = TestConfig();
    config.twoReports = true;
    for (const char* command : {"ax\r", "af\rc\ra\r"}) {
        Instrument instrument = Awake(config);
        std::string out = Say(instrument, command);
        out += RunClock(instrument);
        const auto interim = out.find("Total error:   1.70 degrees  <<");
        const auto final = out.find("Total error:   1.20 degrees  <<");
        // These two must stop the test on failure. A missing final report gives npos, the largest
        // value of its type, and the order check below would then pass wrongly.
        ASSERT_NE(interim, std::string::npos) << command;
        ASSERT_NE(final, std::string::npos) << command;
        EXPECT_LT(interim, final) << command;
        // Both reports carry the end mark, so the mark alone does not tell a reader which one is
        // final. The interim value is 0.50 above the configured 1.20 and must not be the one that
        // is kept.
        EXPECT_EQ(Count(out, "<<"), 2) << command;
    }
}

TEST(InstrumentReport, TotalErrorWithTwoDecimals) {
    for (const auto& [value, text] :
         {std::pair{0.8, "0.80"}, {1.234, "1.23"}, {12.5, "12.50"}, {0.0, "0.00"}}) {
        InstrumentConfig config = TestConfig();
        config.totalError = value;
        // Without rotation time the report is already in the answer to the command, so no clock
        // has to be run.
        config.rotation = 0ms;
        Instrument instrument = Awake(config);
        // The gap before the number stays at three spaces even for 12.50, so the column where the
        // number ends shifts with its size.
        EXPECT_NE(
            Say(instrument, "ax\r").find(std::string("  Total error:   ") + text + " degrees  <<"),
            std::string::npos)
            << value;
    }
}
