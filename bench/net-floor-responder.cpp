// The floor for the latency through a network serial server: the least a client of the same
// server can do. Connects over TCP (Nagle off), sends the wake-up, then answers every ">" of the
// instrument's data with the next command of the run's table. The server's Telnet commands are
// stepped over (IAC IAC is a data byte); nothing is negotiated.
//   net-floor-responder HOST PORT

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {
// clang-format off
const char* const kCommands[] = {"CR1\r", "Ts?\r", "PS0\r", "CR1\r", "Ts?\r", "PS0\r", "PS3\r",
                                 "ax\r",  "",      "",      "Dc ",   "",      "=====\r",
                                 "=====\r"}; // the last: the next run's wake-up
// clang-format on
constexpr int kSteps = sizeof kCommands / sizeof kCommands[0];

void Send(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0)
        return 1;
    const int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0)
        return 1;
    freeaddrinfo(found);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Send(fd, "=====\r");
    enum { Data, Iac, Verb, Sub, SubIac } state = Data;
    int step = 0;
    unsigned char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char b = buf[i];
            switch (state) {
            case Data:
                if (b == 255)
                    state = Iac;
                else if (b == '>') {
                    Send(fd, kCommands[step]);
                    step = (step + 1) % kSteps;
                }
                break;
            case Iac:
                state = b == 250 ? Sub : b >= 251 && b <= 254 ? Verb : Data;
                break;
            case Verb:
                state = Data;
                break;
            case Sub:
                state = b == 255 ? SubIac : Sub;
                break;
            case SubIac:
                state = b == 240 ? Data : Sub;
                break;
            }
        }
    }
}
