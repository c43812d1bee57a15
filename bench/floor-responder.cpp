// The floor for the latency benchmark: the least a program can do to answer the instrument.
// Opens the line raw, sends the wake-up, then answers every ">" with the next command of the
// run's table (poll, read, write; nothing else).
//   floor-responder DEVICE

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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
        const ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    Send(fd, "=====\r");
    int step = 0;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '>') {
                Send(fd, kCommands[step]);
                step = (step + 1) % kSteps;
            }
    }
}
