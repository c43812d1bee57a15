#pragma once
// The client side of a network serial server's protocol (Telnet with the COM-PORT-OPTION, RFC
// 2217), without a socket: what the server sent goes in, the instrument's bytes and what to send
// to the server come out. No I/O, no clock; the line that owns it reads, writes and times.
//
// In:  the constructor (the line's rate); Received(bytes) from the server; Send(bytes) of the
//      program for the instrument; SetBreak(on).
// Out: Received appends the instrument's bytes to its output, in order; TakeOutgoing() gives
//      what is to be written to the server, in order (the opening, answers, encoded data and
//      line settings as they were queued); Progress(): negotiating, ready or refused; the last
//      notifications and acknowledgements, for information.
//
// Rules:
//   - the opening offers BINARY and SUPPRESS-GO-AHEAD both ways and the COM-PORT-OPTION from
//     this side; once the server agrees to the COM-PORT-OPTION (DO) the line settings follow:
//     the rate, 8 data bits, no parity, 1 stop bit, no flow control;
//   - ready once the server has agreed to the COM-PORT-OPTION and answered the rate (whatever
//     rate it answers: acknowledgements are information, not conditions); refused when it
//     declines the option (DONT COM-PORT-OPTION);
//   - every 0xFF the program sends goes out doubled, inside sub-negotiations as well; a doubled
//     0xFF from the server is one data byte; nothing else is changed in either direction (CR NUL
//     and CR LF reach the output as they came: the data is binary whatever was agreed);
//   - options requested by the server: BINARY, SUPPRESS-GO-AHEAD (both ways) and the
//     COM-PORT-OPTION (this side) are accepted, every other one declined; a request that
//     confirms the state in force (or answers ours) is not answered, and each option is
//     declined once at most, so two sides never answer each other for ever;
//   - the server's sub-negotiations (acknowledgements, line and modem state, flow control
//     notes) and other commands (NOP, GA, ...) never reach the output; a sub-negotiation longer
//     than kMaxSub keeps its first kMaxSub bytes, so memory stays bounded under any input;
//   - a break is SET-CONTROL 5 (on) and 6 (off); the server's answer to it is recorded only.
//
//   state    byte                  next     effect
//   Data     IAC                   Iac
//   Data     other                 Data     output
//   Iac      IAC                   Data     output 0xFF
//   Iac      WILL/WONT/DO/DONT     Verb     remember the verb
//   Iac      SB                    Sub      sub-negotiation starts, empty
//   Iac      other                 Data     a command without arguments, ignored
//   Verb     option                Data     negotiation rules above
//   Sub      IAC                   SubIac
//   Sub      other                 Sub      kept (up to kMaxSub)
//   SubIac   IAC                   Sub      0xFF kept
//   SubIac   SE                    Data     sub-negotiation handled
//   SubIac   other                 Data     malformed: dropped, the byte read as after IAC

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TelnetComPort {
public:
    enum class Progress { Negotiating, Ready, Refused };

    static constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                                   kSb = 250, kSe = 240;
    static constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
    // COM-PORT-OPTION commands, client to server; the server answers with 100 added.
    static constexpr unsigned char kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2,
                                   kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                                   kNotifyLineState = 6, kNotifyModemState = 7;
    static constexpr unsigned char kControlNoFlow = 1, kControlBreakOn = 5, kControlBreakOff = 6;
    static constexpr size_t kMaxSub = 64;

    explicit TelnetComPort(int baud);

    void Received(const char* data, size_t size, std::string& output);
    void Send(const char* data, size_t size);
    void SetBreak(bool on);

    std::string TakeOutgoing();
    bool HasOutgoing() const { return !m_out.empty(); }

    Progress GetProgress() const;
    // What the server told, for information.
    std::optional<uint32_t> RateAnswered() const { return m_rateAnswer; }
    std::optional<uint8_t> ControlAnswered() const { return m_controlAnswer; }
    std::optional<uint8_t> LineState() const { return m_lineState; }
    std::optional<uint8_t> ModemState() const { return m_modemState; }

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    struct Option {
        bool us = false;      // enabled on this side
        bool him = false;     // enabled on the server's side
        bool askedUs = false; // our WILL awaits its answer
        bool askedHim = false;
        bool declinedUs = false; // a WONT has been sent unasked
        bool declinedHim = false;
    };

    void Command(unsigned char verb, unsigned char option);
    void SubNegotiation();
    void Put(unsigned char verb, unsigned char option);
    void PutSub(unsigned char command, const unsigned char* value, size_t size);
    void PutEncoded(const unsigned char* data, size_t size);
    static bool WantUs(unsigned char option);
    static bool WantHim(unsigned char option);

    int m_baud;
    State m_state = State::Data;
    unsigned char m_verb = 0;
    std::string m_sub;
    std::string m_out;
    Option m_options[256];
    bool m_settingsSent = false;
    bool m_comPortRefused = false;
    std::optional<uint32_t> m_rateAnswer;
    std::optional<uint8_t> m_controlAnswer;
    std::optional<uint8_t> m_lineState;
    std::optional<uint8_t> m_modemState;
};
