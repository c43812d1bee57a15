#pragma once
// NetLine: a COM port on a network serial server (NetPort.h), over TCP, with Nagle off and TCP
// keepalive on (a peer that has gone without a word is found within about kDeadPeer), and for
// rfc2217:// the Telnet COM-PORT-OPTION (TelnetComPort.h): the rate, 8 data bits, no parity,
// 1 stop bit, no flow control, and the break as SET-CONTROL. socket:// is the raw stream.
//
//   Connect(com, url, baud, limit)
//       resolves, connects and (RFC 2217) negotiates, all within `limit`, blocking the calling
//       thread only (the caller keeps its window alive). A failure raises EAPDException:
//         "Cannot open COM1 (rfc2217://host:2217): <what>" and, after "\r", what to do, <what>:
//           no such host "<host>"
//           the connection was refused
//           no answer within <n> s
//           not an RFC 2217 server (<why>)
//           the server closed the connection
//           <the system's text> (network unreachable, ...)
//   SetBreak  rfc2217: SET-CONTROL break on / off; socket: raises EAPDException naming
//             vantrel-setup --break software
//   Read      the instrument's bytes only (the server's Telnet answers and notes are taken out
//             and answered here); a lost connection reads as a lost line: closed by the server,
//             reset, or no keepalive answer
// Everything else as PortLine.h says.

#include "NetPort.h"
#include "PortLine.h"

#include <chrono>
#include <memory>
#include <string>

class TelnetComPort;

class NetLine : public PortLine {
public:
    static constexpr std::chrono::milliseconds kConnectLimit{5000};
    static constexpr std::chrono::seconds kDeadPeer{25};

    static std::unique_ptr<NetLine> Connect(const std::string& com, const NetPortUrl& url, int baud,
                                            std::chrono::milliseconds limit);
    ~NetLine() override;

    bool IsOpen() const override;
    void Close() override;
    const std::string& Device() const override { return m_device; }
    const std::string& Target() const override { return m_device; }

    Result Read(char* buffer, size_t size) override;
    Result Write(const char* data, size_t size) override;
    bool Unsent() const override { return !m_out.empty(); }
    Result Flush() override;
    void SetBreak(bool on) override;
    std::intptr_t NativeHandle() const override;
    std::intptr_t ReadEvent() const override;
    bool ShortReadEmpties() const override;
    bool Buffered() const override { return !m_in.empty(); }

    // The RFC 2217 codec's view of the server, for `--show` (nullptr for socket://).
    const TelnetComPort* Telnet() const { return m_telnet.get(); }

    // The failures of the connection, worded alike on every host: what happened, and what to do
    // (the line after "\r"), right both in the program's box and in vantrel-setup --show.
    enum class Refusal { NoSuchHost, LookupFailed, Refused, TimedOut, Other };
    struct RefusalText {
        std::string what;
        std::string hint;
    };
    static RefusalText Words(const NetPortUrl& url, std::chrono::milliseconds limit,
                             Refusal refusal, const std::string& systemText);

private:
    NetLine();
    struct Socket; // the host's socket, and on Windows its event
    // The host's side (NetLine_posix.cpp, NetLine_win.cpp). TcpConnect raises Failure.
    using Failure = RefusalText;
    void TcpConnect(const NetPortUrl& url, std::chrono::milliseconds limit);
    // A failure of TcpConnect, in its Words.
    [[noreturn]] static void Refuse(const NetPortUrl& url, std::chrono::milliseconds limit,
                                    Refusal refusal, const std::string& systemText);
    Result Recv(char* buffer, size_t size);
    Result Send(const char* data, size_t size);
    bool WaitReadable(std::chrono::milliseconds limit);
    void Negotiate(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);
    std::unique_ptr<Socket> m_socket;
    std::unique_ptr<TelnetComPort> m_telnet;
    NetPortUrl m_url;
    std::string m_device;
    std::string m_in;   // the instrument's bytes taken off the wire, not yet read
    std::string m_out;  // bytes for the server, encoded, not yet sent
    std::string m_lost; // why the connection went, once found while sending
};
