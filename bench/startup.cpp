// Start-up: from the program's start (fork) until its window is mapped on the X server, that
// is until the window is shown. The same for the program (with a settings prefix whose COM1
// is a pseudo-terminal held open here) and for the minimal Qt window, alternately, after one
// unmeasured start of each for the caches. Needs DISPLAY, with no window manager.
//   bench-startup RUNS VANTREL_EXE MIN_WINDOW_EXE
// Prints "startup.<who>.median_ms=" and "startup.<who>.min_ms=".

#include "BenchSupport.h"

#include <X11/Xlib.h>

#include <sys/select.h>

using namespace bench;

namespace {

// Milliseconds from the fork until a top-level window is mapped.
double TimeToWindow(Display* display, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& log) {
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const int64_t begun = NowNs();
    Child child(argv, env, log);
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify)
                return static_cast<double>(NowNs() - begun) / 1e6;
        }
        if (NowNs() - begun > 60'000'000'000 || !child.Running())
            Die(argv[0] + " showed no window; see " + log);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 100'000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 4)
        Die("usage: bench-startup RUNS VANTREL_EXE MIN_WINDOW_EXE");
    const int runs = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        Die("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    Pty line;
    Prefix prefix(line.SlavePath(), 115200);
    const std::map<std::string, std::string> vantrelEnv{{"QT_QPA_PLATFORM", "xcb"},
                                                        {"WINEPREFIX", prefix.Path()}};
    const std::map<std::string, std::string> windowEnv{{"QT_QPA_PLATFORM", "xcb"}};
    std::vector<double> vantrel, window;
    for (int r = -1; r < runs; ++r) {
        const double v = TimeToWindow(display, {argv[2]}, vantrelEnv, "/tmp/bench-startup-vantrel.log");
        const double w = TimeToWindow(display, {argv[3]}, windowEnv, "/tmp/bench-startup-min-window.log");
        if (r >= 0) {
            vantrel.push_back(v);
            window.push_back(w);
        }
        line.Drain();
    }
    std::printf("startup.vantrel.median_ms=%.1f\n", Median(vantrel));
    std::printf("startup.vantrel.min_ms=%.1f\n", Percentile(vantrel, 0));
    std::printf("startup.min_window.median_ms=%.1f\n", Median(window));
    std::printf("startup.min_window.min_ms=%.1f\n", Percentile(window, 0));
    XCloseDisplay(display);
    return 0;
} catch (const Failure& failure) {
    return Report(failure);
}
