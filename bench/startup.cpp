// Start-up: from the program's start (fork) until its window is mapped on the X server, that
// is until the window is shown. The same for the program (with a settings prefix whose COM1
// is a pseudo-terminal held open here) and for the minimal Qt window, alternately, after one
// unmeasured start of each for the caches. Needs DISPLAY, with no window manager.
//   bench-startup RUNS VANTREL_EXE MIN_WINDOW_EXE
// Prints "startup.<who>.median_ms=" and "startup.<who>.min_ms=".
//   bench-startup --callgrind VANTREL_EXE MIN_WINDOW_EXE
// Instructions instead of time, which the machine's load does not move: each program under
// callgrind, counted from its start until it asks the X server to map its window
// (xcb_map_window), and until it first puts a picture of it on the screen (QBackingStore::flush).
// Prints "startup.<who>.instructions=" and "startup.<who>.instructions_to_paint=".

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

// Instructions from the program's start until it first enters `function`: callgrind dumps the
// counts there (a file ending in ".1"); the program is stopped once that dump is written.
long long InstructionsUntil(const std::string& function, const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, const std::string& log) {
    char dir[] = "/tmp/bench-startup-callgrind-XXXXXX";
    if (!mkdtemp(dir))
        Die("no temporary folder");
    const std::string out = std::string(dir) + "/callgrind.out";
    std::vector<std::string> wrapped{"valgrind", "--tool=callgrind", "--dump-before=" + function,
                                     "--callgrind-out-file=" + out};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    long long instructions = -1;
    {
        Child child(wrapped, env, log);
        for (int i = 0; i < 1200 && instructions < 0 && child.Running(); ++i) {
            std::istringstream in(ReadFile(out + ".1"));
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("totals:", 0) == 0)
                    instructions = std::atoll(line.c_str() + 7);
            if (instructions < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::filesystem::remove_all(dir);
    if (instructions < 0)
        Die(argv[0] + ": callgrind wrote no count on entering " + function + "; see " + log);
    return instructions;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 4)
        Die("usage: bench-startup RUNS|--callgrind VANTREL_EXE MIN_WINDOW_EXE");
    const bool callgrind = std::string(argv[1]) == "--callgrind";
    const int runs = callgrind ? 0 : std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        Die("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    Pty line;
    Prefix prefix(line.SlavePath(), 115200);
    const std::map<std::string, std::string> vantrelEnv{{"QT_QPA_PLATFORM", "xcb"},
                                                        {"WINEPREFIX", prefix.Path()}};
    const std::map<std::string, std::string> windowEnv{{"QT_QPA_PLATFORM", "xcb"}};
    if (callgrind) {
        // To the window's mapping, and to the first picture of it put on the screen.
        for (const char* function : {"xcb_map_window", "QBackingStore::flush*"}) {
            const char* key = function[0] == 'x' ? "instructions" : "instructions_to_paint";
            std::printf("startup.vantrel.%s=%lld\n", key,
                        InstructionsUntil(function, {argv[2]}, vantrelEnv,
                                          "/tmp/bench-startup-vantrel.log"));
            std::printf("startup.min_window.%s=%lld\n", key,
                        InstructionsUntil(function, {argv[3]}, windowEnv,
                                          "/tmp/bench-startup-min-window.log"));
        }
        XCloseDisplay(display);
        return 0;
    }
    std::vector<double> vantrel, window;
    for (int r = -1; r < runs; ++r) {
        const double v =
            TimeToWindow(display, {argv[2]}, vantrelEnv, "/tmp/bench-startup-vantrel.log");
        const double w =
            TimeToWindow(display, {argv[3]}, windowEnv, "/tmp/bench-startup-min-window.log");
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
