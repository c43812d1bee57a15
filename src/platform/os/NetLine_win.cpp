/*
 * Gives a network line its Windows socket through Winsock. TcpConnect starts Winsock, looks the
 * host up and tries each address with ConnectWithin until one connects, then ties the socket to an
 * event that callers can wait on through ReadEvent. The socket stays non-blocking from then on, so
 * Recv and Send return would-block instead of waiting, while WaitReadable uses select for the
 * bounded waits of the negotiation. Recv also resets the event, so it has to be the one place that
 * takes data off the socket.
 */
#include "NetLine.h"

#include "SystemMessage.h"
#include "TelnetComPort.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>

#include <algorithm>
#include <mutex>

namespace {

// The outcomes of a read or a write, as every line reports them.
constexpr auto& Lost = PortLine::Result::Lost;
constexpr auto& WouldBlock = PortLine::Result::WouldBlock;
constexpr auto& Moved = PortLine::Result::Moved;

// Both abort and reset are worded as a reset by the server; codes not listed here get the system's
// message.
std::string LostReason(int error) {
    switch (error) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return "the server reset the connection";
    case WSAETIMEDOUT:
        return "the server stopped answering (no reply to keepalive probes)";
    default:
        return SystemMessage(static_cast<unsigned long>(error));
    }
}

// Winsock must be started before any other socket call. call_once does it once per process,
// however many lines are opened, and makes a second thread wait until the first has finished.
void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void KeepAlive(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Probes after 10 s of silence, every 5 s (the system sends 10 of them): a dead peer is
    // found within about a minute at most.
    tcp_keepalive values{};
    values.onoff = 1;
    // Both times are in milliseconds. With ten probes the bound is about 10 + 10 * 5 = 60 s,
    // longer than kDeadPeer, as the probe count is not among these values.
    values.keepalivetime = 10000;
    values.keepaliveinterval = 5000;
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero because select rejects a negative timeout; at zero it only checks the
    // socket's state and returns.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Splits milliseconds into the two fields select wants: 3250 gives 3 s and 250000 microseconds.
timeval Timeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Connects a new socket to one address by the deadline; 0, or the error.
int ConnectWithin(SOCKET s, const addrinfo& address,
                  std::chrono::steady_clock::time_point deadline) {
    // The mode outlives this function. Recv and Send pass no flag of their own and count on it to
    // get WSAEWOULDBLOCK instead of a wait.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return 0;
    const int error = WSAGetLastError();
    // WSAEWOULDBLOCK means the attempt is under way; any other error is final.
    if (error != WSAEWOULDBLOCK)
        return error;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock reports a failed connect in the exception set, not as writable. Without this set a
    // refused connection would sit out the whole time and be reported as a timeout.
    FD_SET(s, &failed);
    timeval tv = Timeval(Remaining(deadline));
    // The first argument is ignored on Windows. A failure of select itself is also reported as a
    // timeout.
    if (select(0, nullptr, &writable, &failed, &tv) <= 0)
        return WSAETIMEDOUT;
    int result = 0;
    int size = sizeof result;
    // Tells success from failure once either set has fired: 0 when connected, otherwise the error
    // that TcpConnect sorts into a refusal.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size);
    return result;
}

} // namespace

// Owns the socket and its event together. A failed attempt in TcpConnect has no event yet, hence
// the separate checks for each handle.
struct NetLine::Socket {
    ~Socket() {
        if (s != INVALID_SOCKET)
            closesocket(s);
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
    }
    SOCKET s = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT; // signalled for data or the end of the connection
};

NetLine::NetLine() = default;

// Kept out of the header because the unique_ptr members can be destroyed only where Socket and
// TelnetComPort are complete types.
NetLine::~NetLine() = default;

bool NetLine::IsOpen() const {
    return m_socket != nullptr;
}

void NetLine::Close() {
    m_socket.reset();
}

std::intptr_t NetLine::NativeHandle() const {
    return m_socket ? static_cast<std::intptr_t>(m_socket->s) : -1;
}

std::intptr_t NetLine::ReadEvent() const {
    // Unlike NativeHandle, this is the event and not the socket: callers wait on it as a Windows
    // handle, and get -1 when the line is closed.
    return m_socket ? reinterpret_cast<std::intptr_t>(m_socket->event) : -1;
}

bool NetLine::ShortReadEmpties() const {
    // Makes Read go on receiving after a chunk that held only Telnet traffic, until it has
    // instrument bytes or the socket is found empty.
    return false;
}

void NetLine::TcpConnect(const NetPortUrl& url, std::chrono::milliseconds limit) {
    StartWinsock();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A bracketed host is taken as a numeric address only, with no name lookup; the port is digits
    // in either case.
    hints.ai_flags = AI_NUMERICSERV | (url.bracketed ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(url.port);
    const int status = getaddrinfo(url.host.c_str(), service.c_str(), &hints, &found);
    if (status == WSAHOST_NOT_FOUND || status == WSANO_DATA || status == EAI_NONAME)
        Refuse(url, limit, Refusal::NoSuchHost, "");
    if (status != 0)
        Refuse(url, limit, Refusal::LookupFailed,
               SystemMessage(static_cast<unsigned long>(status)));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);

    int lastError = WSAETIMEDOUT;
    // One deadline covers all addresses, so later ones get only the time that earlier ones left.
    // The socket of a failed attempt is closed at the end of its turn, and the last error chooses
    // the message.
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        auto socket = std::make_unique<Socket>();
        socket->s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (socket->s == INVALID_SOCKET) {
            lastError = WSAGetLastError();
            continue;
        }
        const int error = ConnectWithin(socket->s, *a, deadline);
        if (error == 0) {
            KeepAlive(socket->s);
            socket->event = WSACreateEvent();
            // Done after the connection is made, so only data and closing need watching. Data that
            // arrived in between is not missed: the event is signalled at once if the socket is
            // already readable.
            WSAEventSelect(socket->s, socket->event, FD_READ | FD_CLOSE);
            // Stored last, when socket and event are both set up, so an open line has its event
            // tied to the socket.
            m_socket = std::move(socket);
            return;
        }
        lastError = error;
        if (Remaining(deadline) == 0)
            break;
    }
    Refuse(url, limit,
           lastError == WSAECONNREFUSED ? Refusal::Refused
           : lastError == WSAETIMEDOUT  ? Refusal::TimedOut
                                        : Refusal::Other,
           SystemMessage(static_cast<unsigned long>(lastError)));
}

// The caller passes a positive limit. A closed connection also counts as readable, and the next
// Recv reports it as lost.
bool NetLine::WaitReadable(std::chrono::milliseconds limit) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket->s, &readable);
    timeval tv = Timeval(static_cast<int>(limit.count()));
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

PortLine::Result NetLine::Recv(char* buffer, size_t size) {
    // The event is set again by the system for data that comes after this reset, and for data
    // left over after the recv below.
    WSAResetEvent(m_socket->event);
    // The length is an int here, so a size_t request is capped at 1 MiB before the cast; a larger
    // one simply yields a shorter read.
    const int n = recv(m_socket->s, buffer, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n > 0)
        return Moved(static_cast<size_t>(n));
    if (n == 0)
        return Lost("the server closed the connection");
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return WouldBlock();
    return Lost(LostReason(error));
}

PortLine::Result NetLine::Send(const char* data, size_t size) {
    // The same cap applies to sending. Flush removes what went and calls again, so 2.5 MiB takes
    // at least three sends.
    const int n = send(m_socket->s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n >= 0)
        return Moved(static_cast<size_t>(n));
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return WouldBlock();
    return Lost(LostReason(error));
}
