#pragma once
// One evaluation run as the instrument sees it: for each prompt, the reply text that precedes
// it (the answer to the previous command) and the command the program must send on it. Step
// numbers are the program's; steps 8, 9, 11 and 13 send nothing. No reply holds a total-error
// report or a pass report: those open a message box, and nobody is there to close it.
//   WaitForOpen(child, device)   until the program holds the line open (its window created)
//   SetUpPass(pty)               stray prompts for steps 0 to 7: capture on, watchdog off

#include "BenchSupport.h"
#include "Instrument.h"

#include <chrono>
#include <cstdio>
#include <iterator>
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

// The set-up replies (steps 0 to 7) are the simulator's own, taken from its core: its banner,
// echo, reply text and the "\r\n" before each prompt. `run` sets the instrument's clock
// reading, so that each run's capture file has a name of its own, as it has with an instrument
// whose clock goes on.
inline std::vector<Step> EvaluationRun(int run = 0) {
    using namespace std::chrono;
    InstrumentConfig config;
    config.clock = sys_days{year{2025} / 3 / 14} + seconds(run % 86400);
    Instrument sim(config, Instrument::Ms{0});
    std::vector<Step> steps;
    const char* const setUp[] = {"=====\r", "CR1\r", "Ts?\r", "PS0\r",
                                 "CR1\r",   "Ts?\r", "PS0\r", "PS3\r"};
    for (size_t s = 0; s < std::size(setUp); ++s) {
        sim.Receive(setUp[s], Instrument::Ms{0});
        std::string reply = sim.TakeOutput();
        if (reply.empty() || reply.back() != '>')
            Die("the simulator did not prompt after \"" + std::string(setUp[s]) + "\"");
        reply.pop_back();
        steps.push_back({reply, s + 1 < std::size(setUp) ? setUp[s + 1] : "ax\r"});
    }
    std::string samples;
    for (int k = 1; k <= 6; ++k)
        samples += "  Hdg " + std::to_string(30 * k) + ".0   Pitch   0.2   Roll  -0.3\r\n";
    // clang-format off
    const std::vector<Step> routine = {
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
    steps.insert(steps.end(), routine.begin(), routine.end());
    return steps;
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
