// The toolkit's floor for the latency benchmark: the least a Qt Widgets program does to answer
// the instrument. A shown window (so the event loop also serves a window system, as the program's
// does), the line watched by a QSocketNotifier on Qt's own event dispatcher, and each ">"
// answered with the next command of the run's table, as the C loop does.
//   qt-responder DEVICE

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>

#include <fcntl.h>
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
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);

    QLabel window(QStringLiteral("ADCP Serial Number:"));
    window.setWindowTitle(QStringLiteral("Qt responder"));
    window.resize(791, 556);
    window.show();

    int step = 0;
    QSocketNotifier line(fd, QSocketNotifier::Read);
    QObject::connect(&line, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            QApplication::quit();
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '>') {
                Send(fd, kCommands[step]);
                step = (step + 1) % kSteps;
            }
    });
    Send(fd, "=====\r");
    return QApplication::exec();
}
