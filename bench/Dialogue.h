#pragma once
// One evaluation run as the instrument sees it: for each prompt, the reply text that precedes
// it (the answer to the previous command) and the command the program must send on it. Step
// numbers are the program's; steps 8, 9, 11 and 13 send nothing. No reply holds a total-error
// report or a pass report: those open a message box, and nobody is there to close it.
//   WaitForOpen(child, device)   until the program holds the line open (its window created)
//   SetUpPass(pty)               stray prompts for steps 0 to 7: capture on, watchdog off

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Step {
    std::string reply;   // sent before the prompt
    std::string command; // expected after the prompt; empty: nothing
};

inline const std::string kWakeUp = "=====\r";

inline std::string Ps0Listing() {
    return "PS0\r\n"
           "    Instrument S/N:  4321       Frequency: 614400 HZ\r\n"
           "    Configuration:  4 BEAM, JANUS\r\n"
           "      Match Layer:  10\r\n"
           "       Beam Angle:  20 DEGREES\r\n"
           "     Beam Pattern:  CONVEX\r\n"
           "      Orientation:  DOWN\r\n"
           "          Sensors:  HEADING  TILT 1  TILT 2  DEPTH  TEMPERATURE  PRESSURE\r\n"
           "CPU Firmware: 51.40\r\n"
           "Board Serial Number Data:\r\n"
           "   3A 00 00 06 FF 25 D0 09  DSP727-2001-05H\r\n"
           "   08 00 00 06 FF 22 3D 09  CPU727-2011-00E\r\n";
}

// `run` sets the instrument's clock reading, so that each run's capture file has a name of its
// own, as it has with an instrument whose clock goes on.
inline std::vector<Step> EvaluationRun(int run = 0) {
    const std::string cr1 = "CR1\r\n[Parameters set to FACTORY defaults]\r\n";
    char clock[24];
    std::snprintf(clock, sizeof clock, "25/03/14,%02d:%02d:%02d.00", run / 3600 % 24, run / 60 % 60,
                  run % 60);
    const std::string ts =
        "Ts?\r\nTS = " + std::string(clock) + " - Time stamp (yy/mm/dd,hh:mm:ss.ff)\r\n";
    std::string samples;
    for (int k = 1; k <= 6; ++k)
        samples += "  Hdg " + std::to_string(30 * k) + ".0   Pitch   0.2   Roll  -0.3\r\n";
    // clang-format off
    return {
        {"\r\n[BREAK Wakeup A]\r\nADCP simulator\r\n", "CR1\r"},          // 0
        {cr1, "Ts?\r"},                                                    // 1
        {ts, "PS0\r"},                                                     // 2
        {Ps0Listing(), "CR1\r"},                                           // 3
        {cr1, "Ts?\r"},                                                    // 4
        {ts, "PS0\r"},                                                     // 5
        {Ps0Listing(), "PS3\r"},                                           // 6
        {"PS3\r\nBeam Width:   3.7 degrees\r\nBeam  Elevation  Azimuth\r\n", "ax\r"}, // 7
        {"ax\r\nCompass Evaluation\r\nHalf turn 1 of 2: turn from 0 to 180 degrees now.\r\n", ""},
        {samples + "Half turn 2 of 2: turn on from 180 to 360 degrees now.\r\n", ""}, // 9
        {samples + "Rotation complete: 12 samples.\r\nD = display the error table again, "
                   "C = continue\r\n",
         "Dc "},                                                           // 10
        {"D\r\n  Heading   Error (degrees)\r\n      0.0       0.62\r\n", ""}, // 11
        {"c\r\nEvaluation finished.\r\nPress any key to leave the compass routine.\r\n", kWakeUp},
        {"Leaving the compass routine.\r\n[BREAK Wakeup A]\r\n", ""},      // 13
    };
    // clang-format on
}

inline void WaitForOpen(Child& child, const std::string& device, const std::string& log) {
    const int64_t deadline = NowNs() + 180'000'000'000;
    while (!FileHoldsOpen(child.Pid(), device)) {
        if (!child.Running() || NowNs() > deadline)
            Die("the reader never opened the line; see " + log);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The stray-prompt set-up pass: steps 0 to 7, so that capture is on and the watchdog off.
inline void SetUpPass(Pty& pty) {
    const std::vector<Step> run = EvaluationRun();
    std::string got;
    for (size_t s = 0; s <= 7; ++s) {
        pty.Send(run[s].reply + ">");
        got.clear();
        // Step 7 of a run that no button started sends nothing.
        if (s < 7 && !pty.WaitFor(got, run[s].command, 30000))
            Die("set-up step " + std::to_string(s) + " was not answered (got \"" + got + "\")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pty.Drain();
}

} // namespace bench
