// The receive benchmark's peer: libvterm's screen as a logging terminal would use it. Reads
// the line raw, writes each batch to a capture file, then feeds it to a 45 x 80 screen whose
// scrolled-off rows are kept in a history of 955 rows, as the program's panel keeps them.
//   vterm-peer DEVICE CAPTURE_FILE

#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kRows = 45;
constexpr int kCols = 80;
constexpr int kHistory = 955;

struct History {
    std::vector<VTermScreenCell> cells = std::vector<VTermScreenCell>(size_t{kHistory} * kCols);
    size_t next = 0;
};

int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* history = static_cast<History*>(user);
    const size_t n = static_cast<size_t>(cols < kCols ? cols : kCols);
    std::memcpy(&history->cells[history->next * kCols], cells, n * sizeof(VTermScreenCell));
    history->next = (history->next + 1) % kHistory;
    return 1;
}

// Everything waiting on the line, batch by batch: to the file first, then to the screen.
__attribute__((noinline)) bool Consume(int line, int capture, VTerm* vt) {
    char buf[4096];
    for (size_t got = 0; got < 64 * 1024;) {
        const ssize_t n = read(line, buf, sizeof buf);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        if (write(capture, buf, static_cast<size_t>(n)) != n)
            return false;
        vterm_input_write(vt, buf, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const int capture = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int line = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line < 0 || capture < 0)
        return 1;
    termios tio{};
    tcgetattr(line, &tio);
    cfmakeraw(&tio);
    tcsetattr(line, TCSANOW, &tio);

    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static History history;
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = PushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &history);
    vterm_screen_reset(screen, 1);

    for (;;) {
        pollfd p{line, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        if (!Consume(line, capture, vt))
            break;
    }
    vterm_free(vt);
    return 0;
}
