/*
 * Plays an ADCP's command prompt and compass routines as a state machine that reads no clock and
 * does no input or output itself. The caller brings bytes, breaks and the time through Receive,
 * Break and Advance, and collects the replies with TakeOutput. m_mode decides what a key means and
 * whether turn samples fall due, and NextDue tells when Advance will next have something to print.
 * Replies pass through Emit, which discards them once CheckSilence has muted the instrument.
 */
#include "Instrument.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr int kWakeEquals = 5;
constexpr std::size_t kMaxLine = 80;
constexpr int kEvalSamplesPerTurn = 6; // a half turn, every 30 degrees
constexpr int kCalSamplesPerTurn = 12; // a full turn, every 30 degrees
constexpr double kInterimOffset = 0.5;
constexpr double kPi = 3.14159265358979323846;

// Text beyond 255 characters is cut off. snprintf returns the length it would have needed, or a
// negative value on error, so the count is clamped to what the buffer holds.
template <typename... Args> std::string Fmt(const char* format, Args... args) {
    std::array<char, 256> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data(), static_cast<std::size_t>(std::clamp(n, 0, 255)));
}

// Spaces are dropped as well, so "ts 240131120000" and "TS240131120000" are the same command.
std::string Upper(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Leaves out ">" too, so a typed one is neither stored nor echoed.
bool Printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '>';
}

// Keeps "-0.0" out of the tables.
double Tidy(double v, double resolution) {
    // Half the last printed digit is the limit: at a resolution of 0.1, -0.04 would print as -0.0
    // and becomes 0.0, while -0.06 is kept and prints as -0.1.
    return std::fabs(v) < resolution / 2 ? 0.0 : v;
}

std::string Echo(char c) {
    return Printable(c) ? std::string(1, c) : std::string();
}

// Parses "yymmddhhmmss"; years are 2000 to 2099.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>>
ParseTimeDigits(std::string_view digits) {
    using namespace std::chrono;
    if (digits.size() != 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto two = [&](std::size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
    const year_month_day date{year{2000 + two(0)}, month{static_cast<unsigned>(two(2))},
                              day{static_cast<unsigned>(two(4))}};
    if (!date.ok() || two(6) > 23 || two(8) > 59 || two(10) > 59)
        return std::nullopt;
    return sys_days{date} + hours{two(6)} + minutes{two(8)} + seconds{two(10)};
}

} // namespace

// The clock is read from m_config because the parameter has been moved from. The check lets a
// silence limit of 0 apply before any byte arrives.
Instrument::Instrument(InstrumentConfig config, Ms now)
    : m_config(std::move(config)), m_now(now), m_clockSetAt(now), m_clockAtSet(m_config.clock) {
    CheckSilence();
}

// Equals signs are held back until the next other character shows whether they were a wake-up.
// Five or more and then a carriage return wake the instrument from any mode; otherwise they are
// replayed as ordinary keys, so "==A" becomes three keys in order. The count survives between
// calls, so a wake-up may arrive in parts.
void Instrument::Receive(std::string_view bytes, Ms now) {
    for (char c : bytes) {
        // Samples already due are printed before the key is handled, so output keeps the order of
        // time.
        Advance(now);
        if (c == '=') {
            ++m_equalsRun;
            continue;
        }
        if (c == '\r' && m_equalsRun >= kWakeEquals) {
            m_equalsRun = 0;
            WakeUp();
            CheckSilence();
            continue;
        }
        for (; m_equalsRun > 0; --m_equalsRun)
            Key('=');
        Key(c);
        CheckSilence();
    }
    // Covers an empty chunk, and a turn of zero length begun by the last key.
    Advance(now);
}

void Instrument::Break(Ms now) {
    Advance(now);
    m_equalsRun = 0;
    WakeUp();
    CheckSilence();
}

// Empty outside a turn, when nothing happens without input.
std::optional<Instrument::Ms> Instrument::NextDue() const {
    if (m_mode != Mode::EvalTurning && m_mode != Mode::CalTurning)
        return std::nullopt;
    const bool eval = m_mode == Mode::EvalTurning;
    const int samples = eval ? kEvalSamplesPerTurn : kCalSamplesPerTurn;
    const Ms duration = eval ? m_config.rotation / 2 : m_config.rotation;
    // Counted from the start of the turn, multiplying before dividing, so rounding does not add up
    // over the samples. With a rotation of 10000 ms a half turn lasts 5000 ms: the first of its 6
    // samples is due after about 833 ms and the last after exactly 5000.
    return m_turnStart + duration * (m_samplesTaken + 1) / samples;
}

// Catches up on every sample due by now, through the end of one turn and into the next if the
// caller comes late.
void Instrument::Advance(Ms now) {
    for (auto due = NextDue(); due && *due <= now; due = NextDue()) {
        // Time moves to the sample's own due moment, not to now, because TurnFinished may start
        // the next turn from m_now; a late call would otherwise delay that turn.
        m_now = std::max(m_now, *due);
        const bool eval = m_mode == Mode::EvalTurning;
        const int samples = eval ? kEvalSamplesPerTurn : kCalSamplesPerTurn;
        const int k = ++m_samplesTaken;
        // The second half turn goes on from 180 degrees: its first sample is at 210, and its
        // sixth, at 360, wraps to 0.
        const double heading = std::fmod((eval ? 180.0 * m_turn : 0.0) + 30.0 * k, 360.0);
        const double rad = heading * kPi / 180.0;
        // Only the second calibration turn is tilted. At heading 90 it shows pitch 9.6 + 0.4 =
        // 10.0 and roll 1.8.
        const bool tilted = !eval && m_turn == 1;
        const double pitch = (tilted ? 9.6 : 0.0) + 0.4 * std::sin(rad);
        const double roll = (tilted ? 1.8 : 0.0) - 0.3 * std::cos(rad);
        Emit(Fmt("\r\n  Hdg %5.1f   Pitch %5.1f   Roll %5.1f", heading, Tidy(pitch, 0.1),
                 Tidy(roll, 0.1)));
        if (k == samples)
            TurnFinished();
        CheckSilence();
    }
    // An earlier time than the last one leaves the clock where it is.
    m_now = std::max(m_now, now);
}

std::string Instrument::TakeOutput() {
    return std::exchange(m_out, {});
}

// Adds the time elapsed since the clock was set, up to m_now, so the reading is as fresh as the
// last Advance. Hundredths are cut, not rounded: 987 ms shows as 98.
std::string Instrument::ClockReading() const {
    using namespace std::chrono;
    const auto t = m_clockAtSet + (m_now - m_clockSetAt);
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{t - day};
    return Fmt("%02d/%02u/%02u,%02ld:%02ld:%02ld.%02ld", static_cast<int>(date.year()) % 100,
               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
               static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
               static_cast<long>(time.seconds().count()),
               static_cast<long>(time.subseconds().count() / 10));
}

void Instrument::Key(char c) {
    switch (m_mode) {
    case Mode::Asleep:
    case Mode::EvalTurning:
    case Mode::CalTurning:
        return;
    case Mode::Command:
        // The line is emptied before its handler runs, so the next prompt starts with a blank one
        // whatever the handler does.
        if (EditLine(c))
            RunCommand(std::exchange(m_line, {}));
        return;
    case Mode::CalAskMode:
        if (EditLine(c))
            CalibrationMode(std::exchange(m_line, {}));
        return;
    case Mode::CalAskOrientation:
        if (EditLine(c))
            CalibrationOrientation(std::exchange(m_line, {}));
        return;
    case Mode::ResultsMenu:
        ResultsKey(c);
        return;
    case Mode::LeaveWait:
        LeaveKey();
        return;
    }
}

// Returns true when a carriage return completes the line, which is not echoed. Once the line holds
// kMaxLine characters further ones are dropped without an echo, but backspace and return still
// work.
bool Instrument::EditLine(char c) {
    if (c == '\r')
        return true;
    if (c == '\b' || c == '\x7f') {
        if (!m_line.empty()) {
            m_line.pop_back();
            Emit("\b \b");
        }
    } else if (Printable(c) && m_line.size() < kMaxLine) {
        m_line += c;
        Emit(std::string(1, c));
    }
    return false;
}

// Works from any mode and abandons a running routine: with the mode set to Command, NextDue
// reports no more samples.
void Instrument::WakeUp() {
    m_line.clear();
    m_mode = Mode::Command;
    Emit("\r\n\r\nBREAK received, ADCP awake."
         "\r\nSimulated ADCP 614.4 kHz, firmware 2.07"
         "\r\nType a command and press Enter.");
    Prompt();
}

void Instrument::CommandPrompt() {
    m_mode = Mode::Command;
    Prompt();
}

void Instrument::Sleep() {
    m_mode = Mode::Asleep;
    m_line.clear();
}

// Mutes only at the command prompt or asleep, so a compass routine begun by the last permitted
// command still runs to its end. Callers check after a key is handled, so that command's reply
// gets out first. Nothing here lifts the mute, not even a wake-up.
void Instrument::CheckSilence() {
    if (m_config.silentAfter && m_commandsTaken >= *m_config.silentAfter &&
        (m_mode == Mode::Command || m_mode == Mode::Asleep))
        m_mute = true;
}

void Instrument::RunCommand(const std::string& line) {
    const std::string command = Upper(line);
    if (command.empty()) {
        Prompt();
        return;
    }
    // An empty line is not counted, but an unknown command is.
    ++m_commandsTaken;
    if (command == "CR1") {
        Emit(IsCut("CR1") ? "\r\n[Parameters set to FAC"
                          : "\r\n[Parameters set to FACTORY defaults]");
    } else if (command == "TS?") {
        // The length is 2 for "TS" and 12 for the digits; any other length falls through to the
        // unknown command error.
        Emit(ClockReply());
    } else if (command.size() == 14 && command.starts_with("TS")) {
        if (const auto t = ParseTimeDigits(std::string_view(command).substr(2))) {
            // Both values change together, as ClockReading measures from this pair. Success prints
            // no message, only the prompt.
            m_clockAtSet = *t;
            m_clockSetAt = m_now;
        } else {
            Emit("\r\nERR: time must be TSyymmddhhmmss");
        }
    } else if (command == "PS0") {
        Emit(ConfigurationReply());
    } else if (command == "PS3") {
        Emit(GeometryReply());
    } else if (command == "AX") {
        StartEvaluation();
        // Returns past the prompt below because the routine has already written its own output and
        // set the mode.
        return;
    } else if (command == "AF") {
        StartCalibration();
        return;
    } else {
        Emit("\r\nERR: unknown command: " + command);
    }
    Prompt();
}

std::string Instrument::ClockReply() const {
    // The cut reply ends after the reading, without the explanation that normally follows it.
    if (IsCut("TS?"))
        return "\r\nTS = " + ClockReading();
    return "\r\nTS = " + ClockReading() + " - Time stamp (yy/mm/dd,hh:mm:ss.ff)";
}

std::string Instrument::ConfigurationReply() const {
    if (IsCut("PS0"))
        return "\r\n    Instrument S/N:  " + m_config.serial;
    return "\r\n    Instrument S/N:  " + m_config.serial +
           "       Frequency: 614400 HZ"
           "\r\n     Configuration:  4 BEAMS, JANUS, CONVEX"
           "\r\n        Beam angle:  20 DEGREES"
           "\r\n        Transducer:  ATTACHED, HEAD DOWN"
           "\r\n           Sensors:  HEADING  PITCH  ROLL  TEMPERATURE"
           "\r\n      CPU firmware:  2.07"
           "\r\n     Boot firmware:  1.20"
           "\r\n     Recorder size:  16 MB, 0 FILES";
}

std::string Instrument::GeometryReply() const {
    // The factors come from the 20 degree beam angle that PS0 reports: a is about 1.4619 and b
    // about 0.2660. Dividing a by the square root of 2 gives the last row the same length as the
    // first two.
    const double a = 1.0 / (2.0 * std::sin(20.0 * kPi / 180.0));
    const double b = 1.0 / (4.0 * std::cos(20.0 * kPi / 180.0));
    const double d = a / std::sqrt(2.0);
    const std::array<std::array<double, 4>, 4> matrix{
        {{a, -a, 0, 0}, {0, 0, -a, a}, {b, b, b, b}, {d, d, -d, -d}}};
    std::string text = "\r\nBeam width:  1.5 DEGREES"
                       "\r\n"
                       "\r\nBeam   Elevation   Azimuth"
                       "\r\n  1      -70.00     270.00"
                       "\r\n  2      -70.00      90.00"
                       "\r\n  3      -70.00       0.00"
                       "\r\n  4      -70.00     180.00";
    if (IsCut("PS3"))
        return text;
    text += "\r\n"
            "\r\nInstrument transformation matrix, head down (Q14 on the right):";
    for (const auto& row : matrix) {
        text += Fmt("\r\n%8.4f%8.4f%8.4f%8.4f   ", row[0], row[1], row[2], row[3]);
        // Each factor is repeated as an integer scaled by 2 to the power 14, so 1.4619 becomes
        // 23952.
        for (double v : row)
            text += Fmt("%7ld", std::lround(v * 16384.0));
    }
    text += "\r\n"
            "\r\nBeam angle corrections loaded.";
    return text;
}

void Instrument::StartEvaluation() {
    // The results screens are shared by both routines and read m_routine to tell them apart, so it
    // is set before anything else.
    m_routine = Routine::Evaluation;
    Emit("\r\n"
         "\r\nCompass Evaluation");
    if (m_config.passReport) {
        Emit("\r\nPitch or roll beyond 15 degrees: level the ADCP first."
             "\r\nCompass performance not evaluated.");
        CommandPrompt();
        return;
    }
    Emit("\r\nStand the ADCP level, well away from iron, and turn it slowly"
         "\r\nand steadily through one full circle, in two half turns.");
    StartTurn(Mode::EvalTurning, 0);
}

// Asks two questions, each handled by its own mode, before the first turn starts.
void Instrument::StartCalibration() {
    m_routine = Routine::Calibration;
    m_mode = Mode::CalAskMode;
    Emit("\r\n"
         "\r\nField Compass Calibration"
         "\r\nMount the ADCP as it will be deployed. Two full turns follow,"
         "\r\nthe first level, the second tilted."
         "\r\n"
         "\r\nCalibrate now (C) or quit (Q)?");
    Prompt();
}

void Instrument::CalibrationMode(const std::string& answer) {
    const std::string a = Upper(answer);
    if (a == "C") {
        m_mode = Mode::CalAskOrientation;
        Emit("\r\nTransducer head down (A) or up (B)?");
        Prompt();
    } else if (a == "Q") {
        Emit("\r\nCalibration cancelled.");
        CommandPrompt();
    } else {
        // An empty answer comes here as well; the mode is unchanged, so the next line answers the
        // same question.
        Emit("\r\nPlease answer C or Q."
             "\r\nCalibrate now (C) or quit (Q)?");
        Prompt();
    }
}

void Instrument::CalibrationOrientation(const std::string& answer) {
    const std::string a = Upper(answer);
    if (a != "A" && a != "B") {
        Emit("\r\nPlease answer A or B."
             "\r\nTransducer head down (A) or up (B)?");
        Prompt();
        return;
    }
    // The answer changes only this line; the turns and results are the same for both.
    Emit(a == "A" ? "\r\nHead down." : "\r\nHead up.");
    if (m_config.passReport) {
        Emit("\r\nCompass not responding."
             "\r\nCompass performance not evaluated.");
        CommandPrompt();
        return;
    }
    StartTurn(Mode::CalTurning, 0);
}

// Index 0 is the first turn and 1 the second. The sample count and start time are reset together,
// since NextDue works from both.
void Instrument::StartTurn(Mode mode, int index) {
    m_mode = mode;
    m_turn = index;
    m_samplesTaken = 0;
    m_turnStart = m_now;
    if (mode == Mode::EvalTurning) {
        Emit(index == 0 ? "\r\n\r\nHalf turn 1 of 2: turn from 0 to 180 degrees now."
                        : "\r\n\r\nHalf turn 2 of 2: turn on from 180 to 360 degrees now.");
        Prompt();
    } else {
        Emit(index == 0
                 ? "\r\n\r\nTurn 1 of 2: keep the ADCP level and turn it once round."
                 : "\r\n\r\nTurn 2 of 2: tilt the ADCP about 10 degrees and turn it once round.");
    }
}

// Called from Advance on a turn's last sample, while m_mode still names the routine being turned.
void Instrument::TurnFinished() {
    if (m_turn > 0) {
        ShowResults();
        return;
    }
    if (m_config.twoReports) {
        Emit(m_mode == Mode::EvalTurning ? "\r\n\r\nInterim result after the first half turn:"
                                         : "\r\n\r\nInterim result after the first turn:");
        // With a total error of 1.2 the interim report says 1.70, so a host that takes the first
        // report instead of the last shows it.
        Emit(Report(m_config.totalError + kInterimOffset));
    }
    StartTurn(m_mode, 1);
}

// Leaving the turning mode is what ends the loop in Advance.
void Instrument::ShowResults() {
    m_mode = Mode::ResultsMenu;
    if (m_routine == Routine::Evaluation) {
        Emit(Fmt("\r\n\r\nRotation complete: %d samples.", 2 * kEvalSamplesPerTurn));
        Emit(ErrorTable());
    } else {
        Emit(Fmt("\r\n\r\nCalibration computed from %d samples.", 2 * kCalSamplesPerTurn));
        Emit("\r\nErrors found before correction:");
        Emit(ErrorTable());
    }
    Emit("\r\n");
    Emit(Report(m_config.totalError));
    Emit(MenuText());
    Prompt();
}

// Scales a fixed curve so that its largest error equals the configured total error. The peak is at
// 45 degrees, about 1.140 before scaling, so a total error of 1.2 prints 1.20 there and 0.62 at
// heading 0.
std::string Instrument::ErrorTable() const {
    std::array<double, 8> errors{};
    double largest = 0.0;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const double rad = 45.0 * static_cast<double>(i) * kPi / 180.0;
        errors[i] = 0.8 * std::sin(rad + 0.7) + 0.35 * std::sin(2.0 * rad + 0.2);
        largest = std::max(largest, std::fabs(errors[i]));
    }
    std::string text = "\r\n  Heading   Error (degrees)";
    for (std::size_t i = 0; i < errors.size(); ++i)
        text += Fmt("\r\n    %5.1f     %6.2f", 45.0 * static_cast<double>(i),
                    Tidy(errors[i] * m_config.totalError / largest, 0.01));
    return text;
}

std::string Instrument::Report(double value) const {
    // A cut reply lacks only the closing "<<"; the value is still complete. This holds for the
    // interim report too.
    const bool cut = IsCut(m_routine == Routine::Evaluation ? "AX" : "AF");
    return Fmt(cut ? "\r\n  Total error:   %.2f degrees" : "\r\n  Total error:   %.2f degrees  <<",
               value);
}

std::string Instrument::MenuText() const {
    return "\r\n"
           "\r\nD = display the error table again, C = continue";
}

// Acts on a single key in either case, without waiting for a return. Other keys are ignored
// without an echo.
void Instrument::ResultsKey(char c) {
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key == 'D') {
        Emit(Echo(c));
        Emit(ErrorTable());
        Emit(MenuText());
        Prompt();
    } else if (key == 'C') {
        Emit(Echo(c));
        Emit(m_routine == Routine::Evaluation ? "\r\nEvaluation finished."
                                              : "\r\nNew calibration stored.");
        Emit("\r\nPress any key to leave the compass routine.");
        // From here the very next key leaves, even a carriage return sent right after the C.
        m_mode = Mode::LeaveWait;
        Prompt();
    }
}

// Afterwards keys are ignored until a break or the equals sequence wakes the instrument.
void Instrument::LeaveKey() {
    Emit("\r\nLeaving the compass routine. The ADCP sleeps until woken.\r\n");
    Sleep();
}

// Muting drops the text only; modes, turns and the clock carry on as before.
void Instrument::Emit(std::string_view text) {
    if (!m_mute)
        m_out += text;
}
