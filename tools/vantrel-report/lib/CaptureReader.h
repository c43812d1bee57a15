#pragma once
// What a capture file tells about its run, read with the window's four reply watchers (same
// settings, same PacketEngine) and the window's handlers' choices:
//   serial     the last serial-number packet, as `lblSerial` shows it at the end of the run
//   clock      the first clock packet, trimmed, as `lblDateTime` shows it
//   totalError the last total-error packet, trimmed, as `lblTotalError` shows it
//   passReport whether the pass report ("Compass performance not evaluated.") came
//   routine    the compass routine last started: the instrument echoes the command typed at its
//              prompt, so a line ">ax" starts an evaluation and ">af" a calibration (any case,
//              spaces around it allowed); totalErrorRoutine is the routine in force when the last
//              total error came
// A file has no timing, so no watcher times out; a packet without its end string is given up
// once it passes the watchers' size limit (64 KiB), as in the window, so memory stays bounded.
//
// In: the file's bytes in any number of Feed calls. Out: Result() after the last one.
//   "Instrument S/N:  16253       Frequency:"  -> serial "16253"
//   "TS = 25/03/14,10:20:30.45 -"              -> clock "25/03/14,10:20:30.45"
//   "Total error:   1.37 degrees  <<" twice    -> the second one's text
//   ">af\r\n ... Total error: 1.2 degrees <<"  -> totalErrorRoutine Calibration
//   text with none of the four                 -> AnyPacket() false: not a capture

#include "PacketEngine.h"

#include <optional>
#include <string>

enum class Routine { None, Evaluation, Calibration };

struct CaptureRecord {
    std::optional<std::string> serial;     // raw packet text, untrimmed
    std::optional<std::string> clock;      // trimmed
    std::optional<std::string> totalError; // trimmed
    bool passReport = false;
    Routine routine = Routine::None;
    Routine totalErrorRoutine = Routine::None;

    bool AnyPacket() const { return serial || clock || totalError || passReport; }
};

class CaptureReader {
public:
    CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    void Feed(const char* data, size_t size);
    const CaptureRecord& Result() const { return m_record; }
    // Bytes the watchers hold in a packet not yet ended (bounded by the engine).
    size_t Held() const { return m_engine.BufferedBytes(); }

private:
    void OnPacket(size_t watcher, const char* data, size_t size);
    void ScanCommands(const char* data, size_t size);

    // The line typed at the last prompt, as echoed; a few bytes are enough to tell a command.
    static constexpr size_t kCommandBytes = 8;
    bool m_afterPrompt = false;
    std::string m_command;

    PacketEngine m_engine;
    CaptureRecord m_record;
};
