/*
 * Gives a network line its POSIX socket: name lookup, a connection attempt bounded by a deadline,
 * and single receives and sends that do not wait. TcpConnect tries the addresses found in turn and
 * stores the first connected socket in m_socket, whose presence is what IsOpen reports. Waiting is
 * done with poll, here only while opening; afterwards Recv and Send turn errno into moved,
 * would-block or lost results. WaitReadable, Recv and Send use m_socket unchecked, so they may be
 * called only while the line is open.
 */
#include "NetLine.h"

#include "TelnetComPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The outcomes of a read or a write, as every line reports them.
constexpr auto& Lost = PortLine::Result::Lost;
constexpr auto& WouldBlock = PortLine::Result::WouldBlock;
constexpr auto& Moved = PortLine::Result::Moved;

// Words the errors that have a plain meaning for a serial server and leaves the rest to the
// system's text. ETIMEDOUT comes from the limits set in KeepAlive.
std::string LostReason(int error) {
    switch (error) {
    case ECONNRESET:
        return "the server reset the connection";
    case ETIMEDOUT:
        return "the server stopped answering (no reply to keepalive probes)";
    case EPIPE:
        return "the server closed the connection";
    default:
        return std::strerror(error);
    }
}

void KeepAlive(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Probes after 10 s of silence, every 5 s, 3 unanswered: a dead peer is found in 25 s; data
    // that stays unacknowledged as long ends the connection too.
    const int idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#ifdef TCP_USER_TIMEOUT
    // In milliseconds, unlike the three keepalive values, which are in seconds: 25000 equals 10 +
    // 3 * 5 s. Change them together, along with kDeadPeer.
    const unsigned timeout = 25000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#endif
}

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero because poll takes a negative timeout as "wait for ever"; a deadline already
    // passed must make it return at once.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

} // namespace

// Sole owner of the descriptor. TcpConnect relies on the destructor to close the socket of each
// failed attempt, and Close() relies on it through m_socket.reset().
struct NetLine::Socket {
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

NetLine::NetLine() = default;

// Defined here, not in the header, because destroying the two unique_ptr members needs the
// complete Socket and TelnetComPort types.
NetLine::~NetLine() = default;

bool NetLine::IsOpen() const {
    return m_socket != nullptr;
}

void NetLine::Close() {
    m_socket.reset();
}

std::intptr_t NetLine::NativeHandle() const {
    return m_socket ? m_socket->fd : -1;
}

std::intptr_t NetLine::ReadEvent() const {
    // The socket itself is what the caller watches for reading; no separate event object exists on
    // this host.
    return NativeHandle();
}

bool NetLine::ShortReadEmpties() const {
    // Polling reports a socket as readable for as long as data is waiting, so Read may stop after
    // a short receive without missing a byte.
    return true;
}

void NetLine::TcpConnect(const NetPortUrl& url, std::chrono::milliseconds limit) {
    // Set before the lookup, so the time spent there is taken from what is left for connecting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name is looked up. A bracketed host must be a
    // numeric address, and a name in brackets fails at once instead of going to the name service.
    hints.ai_flags = AI_NUMERICSERV | (url.bracketed ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(url.port);
    const int status = ::getaddrinfo(url.host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAMILY)
        Refuse(url, limit, Refusal::NoSuchHost, "");
    if (status != 0)
        Refuse(url, limit, Refusal::LookupFailed, ::gai_strerror(status));
    // Frees the list on each way out, including the exception raised by Refuse.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);

    int lastError = ETIMEDOUT;
    // Addresses are tried in the order the resolver gave them, against one common deadline. If
    // none connects, the last error decides the message: refused by the first and unreachable on
    // the second is reported as unreachable.
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        auto socket = std::make_unique<Socket>();
        socket->fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (socket->fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(socket->fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{socket->fd, POLLOUT, 0};
                int ready;
                // A signal may cut poll short; the remaining time is worked out afresh for each
                // retry, so signals cannot stretch the limit.
                do
                    ready = ::poll(&p, 1, Remaining(deadline));
                while (ready < 0 && errno == EINTR);
                if (ready <= 0) {
                    error = ETIMEDOUT;
                } else {
                    // A socket turns writable when the attempt ends, whether well or badly.
                    // SO_ERROR tells which, replacing EINPROGRESS with 0 or the real error.
                    socklen_t size = sizeof error;
                    ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &size);
                }
            }
        }
        if (error == 0) {
            KeepAlive(socket->fd);
            // Only a connected socket reaches m_socket, so IsOpen stays false through all failed
            // attempts.
            m_socket = std::move(socket);
            return;
        }
        lastError = error;
        if (Remaining(deadline) == 0)
            break;
    }
    Refuse(url, limit,
           lastError == ECONNREFUSED ? Refusal::Refused
           : lastError == ETIMEDOUT  ? Refusal::TimedOut
                                     : Refusal::Other,
           std::strerror(lastError));
}

// True also when the connection has ended or failed, since poll reports that as an event; the Recv
// that follows then gives the reason. False means the time ran out or poll itself failed.
bool NetLine::WaitReadable(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd p{m_socket->fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, Remaining(deadline));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

PortLine::Result NetLine::Recv(char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(m_socket->fd, buffer, size, MSG_DONTWAIT);
        if (n > 0)
            return Moved(static_cast<size_t>(n));
        // Zero means end of stream only because callers ask for at least one byte; Read returns
        // early for size 0.
        if (n == 0)
            return Lost("the server closed the connection");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return WouldBlock();
        return Lost(LostReason(errno));
    }
}

PortLine::Result NetLine::Send(const char* data, size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, which LostReason words;
        // without it SIGPIPE would by default end the process. Fewer bytes than asked for may go,
        // and Flush loops over the rest.
        const ssize_t n = ::send(m_socket->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return Moved(static_cast<size_t>(n));
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return WouldBlock();
        return Lost(LostReason(errno));
    }
}
