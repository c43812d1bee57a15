#pragma once
// The simulated ADCP's command dialogue, as a pure byte stream processor: bytes and breaks go in
// with the time they arrive, the instrument's bytes come out of TakeOutput(). No device, no clock
// of its own: every call carries "now" (milliseconds on any monotonic origin), and NextDue() says
// when Advance() must be called for the timed parts (the turning of the ADCP during a compass
// routine).
//
// The line: ">" is sent only as a prompt, never inside other text, so that a host that counts ">"
// counts prompts. Typed characters are echoed, except ">" itself and control characters.
//
// Wake-up: a run of at least five "=" followed by CR, or a break, in any state. The instrument
// starts asleep and ignores everything else while asleep. A wake-up discards a half-typed line or a
// running compass routine and answers with the banner and ">". A run of "=" that does not end in CR
// is passed on as ordinary characters.
//
// Commands (one line each, ended by CR; LF is ignored; letter case does not matter; BS or DEL
// deletes):
//   CR1   "[Parameters set to FACTORY defaults]"                       then ">"
//   TS?   "TS = yy/mm/dd,hh:mm:ss.ff - Time stamp (...)" from the clock then ">"
//   TSyymmddhhmmss  sets the clock                                     then ">"
//   PS0   configuration; its first line is
//         "    Instrument S/N:  <serial>       Frequency: 614400 HZ"    then ">"
//   PS3   beam geometry and transformation matrices                     then ">"
//   AX, AF  the compass routines below
//   empty line: ">" again; anything else: an "ERR" line, then ">".
//
// Compass evaluation, "AX". The prompts are numbered as a host that sends "ax\r" at its prompt 7
// counts them:
//   intro, "Half turn 1 of 2 ..."                          ">"  (8)  then rotation/2 of samples
//   "Half turn 2 of 2 ..."                                 ">"  (9)  then rotation/2 of samples
//   heading error table, "  Total error:   1.20 degrees  <<", results menu
//                                                          ">"  (10) waits for one key:
//     D  the table again (no second report) and the menu   ">"  (11)
//     C  closing words, "Press any key to leave ..."       ">"  (12) waits for any key:
//        any key: "Leaving the compass routine..." and the ADCP goes to sleep, no prompt
//   other keys at the menu are ignored.
//   A host sending "D", "c", " " at prompt 10 and the wake-up at prompt 12 thus gets the banner's
//   ">" as prompt 13, and nothing more.
// Compass calibration, "AF":
//   intro, "Calibrate now (C) or quit (Q)?"                 ">"  (8)  waits for a line
//     C: "Transducer head down (A) or up (B)?"            ">"  (9)  waits for a line
//        A or B: turn 1 (level) and turn 2 (tilted), rotation each, samples, no prompts;
//                then the table, the report and the results menu as for AX (10, 11, 12)
//        other: the question again with ">"
//     Q: "Calibration cancelled." and ">" (command prompt); other: the question again with ">".
//   So "af\r", "c\r", "a\r" sent in one burst line up exactly like "ax\r".
//
// Faults (InstrumentConfig):
//   silentAfter N: once N command lines have been taken and the instrument is back at its command
//     prompt (or asleep), it sends nothing more at all, not even echo or the banner. 0: mute from
//     the start.
//   cutReplies: the named commands' replies stop early, then CR LF and ">" follow as usual:
//     TS? after the clock reading (no " - ..."), PS0 after the serial number (no "Frequency:"),
//     AX/AF report lines without "<<", CR1 and PS3 halfway.
//   passReport: AX, and AF once both questions are answered, print
//     "Compass performance not evaluated." and return to the command prompt ">" at once.
//   twoReports: an interim report ("Total error:" with totalError + 0.50, ending in "<<") after the
//     first half turn (AX) or first turn (AF), before the final one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct InstrumentConfig {
    std::string serial = "4321";
    // The instrument clock's reading at the moment the Instrument is constructed.
    std::chrono::sys_time<std::chrono::milliseconds> clock{};
    double totalError = 1.2;
    std::chrono::milliseconds rotation{10'000}; // one full turn of the ADCP
    std::optional<int> silentAfter;
    std::set<std::string> cutReplies; // upper case: "CR1", "TS?", "PS0", "PS3", "AX", "AF"
    bool passReport = false;
    bool twoReports = false;
};

class Instrument {
public:
    using Ms = std::chrono::milliseconds;

    enum class Mode {
        Asleep,
        Command,
        EvalTurning,
        CalAskMode,
        CalAskOrientation,
        CalTurning,
        ResultsMenu,
        LeaveWait,
    };

    Instrument(InstrumentConfig config, Ms now);

    // Runs what is due by `now`, then takes the bytes in order.
    void Receive(std::string_view bytes, Ms now);
    void Break(Ms now);
    void Advance(Ms now);
    // The next moment at which Advance() has work, if any.
    std::optional<Ms> NextDue() const;
    std::string TakeOutput();

    Mode CurrentMode() const { return m_mode; }
    bool Mute() const { return m_mute; }
    int CommandsTaken() const { return m_commandsTaken; }
    std::string ClockReading() const; // "yy/mm/dd,hh:mm:ss.ff"

private:
    enum class Routine { Evaluation, Calibration };

    void Key(char c);
    void WakeUp();
    bool EditLine(char c); // true when CR completed m_line
    void RunCommand(const std::string& line);
    void CommandPrompt();
    void Sleep();
    void CheckSilence();

    void StartEvaluation();
    void StartCalibration();
    void CalibrationMode(const std::string& answer);
    void CalibrationOrientation(const std::string& answer);
    void StartTurn(Mode mode, int index);
    void TurnFinished();
    void ShowResults();
    void ResultsKey(char c);
    void LeaveKey();

    std::string ErrorTable() const;
    std::string Report(double value) const;
    std::string MenuText() const;
    std::string ClockReply() const;
    std::string ConfigurationReply() const;
    std::string GeometryReply() const;
    bool IsCut(const std::string& command) const { return m_config.cutReplies.count(command) > 0; }

    void Emit(std::string_view text);
    void Prompt() { Emit("\r\n>"); } // the only place ">" is sent

    InstrumentConfig m_config;
    Mode m_mode = Mode::Asleep;
    Routine m_routine = Routine::Evaluation;
    Ms m_now{0};
    Ms m_clockSetAt{0};
    std::chrono::sys_time<std::chrono::milliseconds> m_clockAtSet{};
    std::string m_out;
    std::string m_line;
    int m_equalsRun = 0;
    bool m_mute = false;
    int m_commandsTaken = 0;

    int m_turn = 0;         // half turn (AX) or turn (AF), from 0
    int m_samplesTaken = 0; // in the current turn
    Ms m_turnStart{0};
};
