#pragma once
// The program's step table as its peer sees it: what the program sends at each prompt of a run and
// the watchdog it then sets. The window tests check the program against it; the simulator's tests
// hold the simulator to it.

#include <array>
#include <cstddef>
#include <string>

inline constexpr const char* kWakeUp = "=====\r"; // a software break

enum class RunKind { Evaluate, Calibrate, Stray }; // Stray: no button started the run

struct StepEntry {
    const char* sent; // what the program answers to the prompt (step 7: an evaluation's)
    int watchdog;     // the watchdog's interval in ms after the step
    bool counting;    // whether the watchdog counts after the step
};
// The instrument is slow only after the serial-number request (PS0); the capture's start allows the
// usual 2 s; from the routine on there is no limit, and a later button press allows 30 s.
// clang-format off
inline constexpr std::array<StepEntry, 13> kStepTable{{
    {"CR1\r", 2000, true},    {"Ts?\r", 2000, true},  {"PS0\r", 5000, true},   // 0-2 set-up
    {"CR1\r", 2000, true},    {"Ts?\r", 2000, true},  {"PS0\r", 5000, true},   // 3-5 capturing
    {"PS3\r", 2000, true},    {"ax\r", 30000, false}, {"", 30000, false},      // 6-8
    {"", 30000, false},       {"Dc ", 30000, false},  {"", 30000, false},      // 9-11
    {kWakeUp, 30000, false}}};                                             // 12 wake-up
// clang-format on
inline constexpr int kCaptureStep = 3; // switches capture on
inline constexpr int kRoutineStep = 7; // starts the compass routine
inline constexpr int kFinishStep = 13; // and every step after it

// What the program sends at a prompt of step `step`; nothing from the finish on.
inline std::string StepCommands(int step, RunKind kind) {
    if (step < 0 || step >= kFinishStep)
        return "";
    if (step == kRoutineStep)
        return kind == RunKind::Evaluate ? "ax\r" : kind == RunKind::Calibrate ? "af\rc\ra\r" : "";
    return kStepTable[static_cast<size_t>(step)].sent;
}

// What the program sends for the prompts of steps [from, to).
inline std::string StepCommands(int from, int to, RunKind kind) {
    std::string all;
    for (int step = from; step < to; ++step)
        all += StepCommands(step, kind);
    return all;
}
