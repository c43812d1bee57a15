#pragma once
// vantrel-setup --find-rate: the rate search (RateSearch.h) on the instrument's line.
//   FindInstrumentRate(options, print)
//       the line: the device given (--port), else the stored "ADCP COM Port" through the prefix's
//       COM link; a network serial port (rfc2217://, socket://) is refused: only a serial device
//       of this computer can be set to a rate here. It is claimed as Vantrel claims it
//       (SerialLine: lock files, flock, exclusive mode; a held line is refused naming the
//       holder), and its settings are given back as they were found when the search ends.
//       The wake-up is the stored one ("Use Software Break" exactly "0": a break of 5 ticks,
//       else "=====\r", as Vantrel does). Each rate tried is printed as it ends:
//         "115200 baud: 37 bytes, no prompt: "\x80\xf8\x00..."",
//         "9600 baud: a prompt: "\r\n[BREAK Wakeup A]...\r\n>"", "57600 baud: nothing"
//       The rate found is stored as --baud stores it (with --port, the port too, as --port
//       does). Run as root on an account's prefix, its settings are read as that account
//       (PrefixOwner.h) and the port stored there is refused: root opens only a device given. Failures are SetupError naming what and where; none answering is no failure
//       here: the outcome says so, with what was heard.
//   ProbeLine on a SerialLine: SerialProbe, for tests that drive FindRate on a real line.

#include "RateSearch.h"
#include "SerialLine.h"

#include <functional>
#include <optional>
#include <string>

struct FindRateOptions {
    std::string prefix; // as given: resolved (ResolvePrefix) where the settings are read, as
                        // the prefix's owner where it acts, and WINEPREFIX then set to it
    std::string device; // --port; empty: the stored port
    int com = 1;        // with --port
    ListenTiming timing = kTiming;
    std::string byIdDir = "/dev/serial/by-id";
};

struct FindRateOutcome {
    std::string port; // "COM1 (/dev/pts/3)", or the device given
    std::optional<int> rate;
    bool anyBytes = false; // something came at some rate
    bool softwareBreak = true;
};

class SerialProbe final : public ProbeLine {
public:
    SerialProbe(SerialLine& line, bool softwareBreak) : m_line(line), m_software(softwareBreak) {}
    bool SetRate(int baud) override { return m_line.SetRate(baud); }
    void Drain() override;
    void Wake() override;
    std::string ReadFor(std::chrono::milliseconds wait) override;

private:
    SerialLine& m_line;
    bool m_software;
};

FindRateOutcome FindInstrumentRate(const FindRateOptions& options,
                                   const std::function<void(const std::string&)>& print);
// The line to print when no rate answered: what to check.
std::string NoRateText(const FindRateOutcome& outcome);
