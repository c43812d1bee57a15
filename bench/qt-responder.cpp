// The toolkit's floor for the latency benchmark: the least a Qt Widgets program does to answer
// the instrument. A shown window (so the event loop also serves a window system, as the program's
// does), the line watched by a QSocketNotifier on Qt's own event dispatcher, and each ">"
// answered with the next command of the run's table, as the C loop does.
//   qt-responder DEVICE
//   qt-responder DEVICE CAPTURE_FILE
// With a capture file it also does the least of what the program must: every read written to the
// file at once, before the command, and the text shown in its window once the line has been quiet
// for 2 ms (the program, too, shows what came once the answer has settled).

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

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
    if (argc != 2 && argc != 3)
        return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const bool shows = argc == 3;
    const int capture =
        shows ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (shows && capture < 0)
        return 1;

    std::unique_ptr<QWidget> window;
    QPlainTextEdit* text = nullptr;
    if (shows)
        window.reset(text = new QPlainTextEdit);
    else
        window = std::make_unique<QLabel>(QStringLiteral("ADCP Serial Number:"));
    window->setWindowTitle(QStringLiteral("Qt responder"));
    window->resize(791, 556);
    window->show();

    std::string unshown;
    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, [&] {
        text->moveCursor(QTextCursor::End);
        text->insertPlainText(QString::fromLatin1(unshown.data(), qsizetype(unshown.size())));
        unshown.clear();
    });

    int step = 0;
    QSocketNotifier line(fd, QSocketNotifier::Read);
    QObject::connect(&line, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            QApplication::quit();
        if (n > 0 && shows) {
            if (write(capture, buf, static_cast<size_t>(n)) != n)
                QApplication::exit(1);
            unshown.append(buf, static_cast<size_t>(n));
            quiet.start(2);
        }
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '>') {
                Send(fd, kCommands[step]);
                step = (step + 1) % kSteps;
            }
    });
    Send(fd, "=====\r");
    return QApplication::exec();
}
