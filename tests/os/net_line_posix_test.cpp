// NetLine against a server played by the test on loopback (a port the kernel chooses): what goes
// over the wire for RFC 2217 and raw TCP, and each way a connection fails.

#include "Exceptions.h"
#include "NetLine.h"
#include "NetPort.h"
#include "TelnetComPort.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using T = TelnetComPort;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// A listening socket on 127.0.0.1, port chosen by the kernel.
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        socklen_t size = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (m_peer >= 0)
            ::close(m_peer);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Port() const { return m_port; }
    void StopListening() {
        ::close(m_fd);
        m_fd = -1;
    }
    // The accepted connection (the client's connect completes on the backlog, before this).
    int Peer() {
        if (m_peer < 0)
            m_peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer;
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(Peer(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Everything the client has sent that arrives within `quiet` of the last byte.
    std::string Take(std::chrono::milliseconds quiet = 200ms) {
        std::string got;
        pollfd p{Peer(), POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(Peer(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    void ClosePeer() {
        ::close(Peer());
        m_peer = -1;
    }

private:
    int m_fd = -1;
    int m_peer = -1;
    int m_port = 0;
};

NetPortUrl Url(NetPortUrl::Kind kind, int port) {
    NetPortUrl url;
    url.kind = kind;
    url.host = "127.0.0.1";
    url.port = port;
    return url;
}

// Connects on another thread while `serve` plays the server here.
std::unique_ptr<NetLine> ConnectWhile(const NetPortUrl& url, std::chrono::milliseconds limit,
                                      const std::function<void()>& serve) {
    auto pending =
        std::async(std::launch::async, [&] { return NetLine::Connect("COM1", url, 9600, limit); });
    serve();
    return pending.get();
}

std::string ConnectError(
    const NetPortUrl& url, std::chrono::milliseconds limit,
    const std::function<void()>& serve = [] {}) {
    try {
        ConnectWhile(url, limit, serve);
    } catch (const EAPDException& e) {
        return e.Message();
    }
    return "connected";
}

// Reads what the line has within a short while (the test's server has sent it already).
std::string ReadAll(NetLine& line) {
    std::string got;
    for (int idle = 0; idle < 20;) {
        char buf[64];
        const PortLine::Result r = line.Read(buf, sizeof buf);
        if (r.lost)
            return got + "<lost: " + r.reason + ">";
        if (r.bytes == 0) {
            pollfd p{static_cast<int>(line.ReadEvent()), POLLIN, 0};
            if (::poll(&p, 1, 10) == 0)
                ++idle;
            continue;
        }
        got.append(buf, r.bytes);
    }
    return got;
}

// The server's side of the opening as ser2net gives it, then the rate's answer: the client
// is connected only once the rate is answered.
const std::string kServerOpening =
    B({T::kIac, T::kWill, T::kSuppressGoAhead, T::kIac, T::kWill, 1, T::kIac, T::kDo, T::kBinary,
       T::kIac, T::kWill, T::kBinary, T::kIac, T::kDo, T::kComPort});
const std::string kRateAnswer =
    B({T::kIac, T::kSb, T::kComPort, 101, 0, 0, 0x25, 0x80, T::kIac, T::kSe});

TEST(NetLine, Rfc2217CarriesEveryByteTheBreakAndTheLoss) {
    Listener server;
    std::unique_ptr<NetLine> line =
        ConnectWhile(Url(NetPortUrl::Kind::Rfc2217, server.Port()), 5000ms,
                     [&] { server.Send(kServerOpening + "early\r" + kRateAnswer); });
    EXPECT_TRUE(line->Buffered()); // "early\r" came with the negotiation
    const std::string opening = server.Take();
    // The line settings follow the agreement: 9600 baud, 8 data bits, no parity, 1 stop bit,
    // no flow control; the server's ECHO is declined.
    EXPECT_NE(opening.find(B({T::kIac, T::kDont, 1})), std::string::npos);
    EXPECT_NE(opening.find(B({T::kIac, T::kSb,  T::kComPort, 1,       0,      0,           0x25,
                              0x80,    T::kIac, T::kSe,      T::kIac, T::kSb, T::kComPort, 2,
                              8,       T::kIac, T::kSe,      T::kIac, T::kSb, T::kComPort, 3,
                              1,       T::kIac, T::kSe,      T::kIac, T::kSb, T::kComPort, 4,
                              1,       T::kIac, T::kSe,      T::kIac, T::kSb, T::kComPort, 5,
                              1,       T::kIac, T::kSe})),
              std::string::npos);

    server.Send(B({'>', 0xFF, 0xFF, '\r', 0, '\r', '\n', T::kIac, T::kSb, T::kComPort, 107, 0x30,
                   T::kIac, T::kSe, 'z'}));
    EXPECT_EQ(ReadAll(*line), "early\r" + B({'>', 0xFF, '\r', 0, '\r', '\n', 'z'}));

    const std::string command = B({'C', 0xFF, '\r'});
    const PortLine::Result sent = line->Write(command.data(), command.size());
    EXPECT_EQ(sent.bytes, command.size());
    line->SetBreak(true);
    line->SetBreak(false);
    EXPECT_EQ(server.Take(), B({'C', 0xFF, 0xFF, '\r', T::kIac, T::kSb, T::kComPort, 5, 5, T::kIac,
                                T::kSe, T::kIac, T::kSb, T::kComPort, 5, 6, T::kIac, T::kSe}));
    EXPECT_FALSE(line->Unsent());

    server.Send("last");
    server.ClosePeer();
    EXPECT_EQ(ReadAll(*line), "last<lost: the server closed the connection>");
}

TEST(NetLine, RawTcpIsTheStreamAloneAndHasNoBreak) {
    Listener server;
    std::unique_ptr<NetLine> line =
        NetLine::Connect("COM2", Url(NetPortUrl::Kind::Socket, server.Port()), 9600, 5000ms);
    const std::string bytes = B({0xFF, 0xFA, '\r', 0});
    line->Write(bytes.data(), bytes.size());
    EXPECT_EQ(server.Take(), bytes);
    server.Send(bytes);
    EXPECT_EQ(ReadAll(*line), bytes);
    try {
        line->SetBreak(true);
        FAIL() << "a raw TCP port has no break";
    } catch (const EAPDException& e) {
        EXPECT_NE(e.Message().find("vantrel-setup --break software"), std::string::npos)
            << e.Message();
    }
}

TEST(NetLine, EachFailureIsNamed) {
    {
        Listener closed;
        const int port = closed.Port();
        closed.StopListening();
        const std::string e = ConnectError(Url(NetPortUrl::Kind::Rfc2217, port), 2000ms);
        EXPECT_NE(e.find("Cannot open COM1 (rfc2217://127.0.0.1:" + std::to_string(port) +
                         "): the connection was refused"),
                  std::string::npos)
            << e;
    }
    {
        Listener silent; // connects, never says a word
        const std::string e = ConnectError(Url(NetPortUrl::Kind::Rfc2217, silent.Port()), 300ms);
        EXPECT_NE(e.find("not an RFC 2217 server (no answer"), std::string::npos) << e;
        EXPECT_NE(e.find("socket://127.0.0.1:"), std::string::npos) << e;
    }
    {
        Listener telnetOnly; // a plain Telnet server that will not do the port option
        const std::string e =
            ConnectError(Url(NetPortUrl::Kind::Rfc2217, telnetOnly.Port()), 5000ms, [&] {
                telnetOnly.Send(B({T::kIac, T::kDont, T::kComPort}));
            });
        EXPECT_NE(e.find("declined the COM-PORT-OPTION"), std::string::npos) << e;
    }
    {
        Listener busy; // ser2net's answer when another client has the port: a word, then gone
        const std::string e =
            ConnectError(Url(NetPortUrl::Kind::Rfc2217, busy.Port()), 5000ms, [&] {
                busy.Send("Port already in use\r\n");
                busy.ClosePeer();
            });
        // Closed with the client's opening unread, the connection may also read as reset.
        EXPECT_NE(e.find("during the option negotiation\rThe server may be serving another "
                         "client"),
                  std::string::npos)
            << e;
    }
}

TEST(NetPort, StoredBesideTheHostSettingsPerComPort) {
    TempPrefix prefix;
    prefix.WriteFile("user.reg", "WINE REGISTRY Version 2\n\n"
                                 "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n"
                                 "\"ADCP COM Port\"=\"COM3\"\n"
                                 "\"Vantrel Network Port COM3\"=\"rfc2217://10.0.0.7:2001\"\n"
                                 "\"Vantrel Network Port COM4\"=\"\"\n"
                                 "\"Vantrel Network Port COM5\"=\"rfc2217://nowhere\"\n");
    const std::optional<NetPortUrl> three = StoredNetPort(3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->Text(), "rfc2217://10.0.0.7:2001");
    EXPECT_FALSE(StoredNetPort(4)); // cleared: the device again
    EXPECT_FALSE(StoredNetPort(1));
    try {
        StoredNetPort(5);
        FAIL() << "a stored text that is no URL must be refused";
    } catch (const EAPDException& e) {
        EXPECT_NE(e.Message().find("COM5"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("vantrel-setup --port URL --com 5"), std::string::npos);
    }
}

} // namespace
