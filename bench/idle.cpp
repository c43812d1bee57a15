// CPU time used while nothing arrives, over SECONDS, offscreen: the program just started (port
// open), the program resting after a set-up pass (capture on, panel active, watchdog off), and
// the minimal Qt window, all measured over the same span.
//   bench-idle SECONDS VANTREL_EXE MIN_WINDOW_EXE
// Prints "idle.<who>.percent=<share of one core>" and "idle.<who>.cpu_ms=".

#include "BenchSupport.h"
#include "Dialogue.h"

#include <memory>

using namespace bench;

int main(int argc, char** argv) try {
    if (argc != 4)
        Die("usage: bench-idle SECONDS VANTREL_EXE MIN_WINDOW_EXE");
    const double seconds = std::atof(argv[1]);
    const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};

    Pty freshLine;
    Prefix freshPrefix(freshLine.SlavePath(), 115200);
    auto env = offscreen;
    env["WINEPREFIX"] = freshPrefix.Path();
    Child fresh({argv[2]}, env, "/tmp/bench-idle-vantrel.log");

    Pty runLine;
    Prefix runPrefix(runLine.SlavePath(), 115200);
    env["WINEPREFIX"] = runPrefix.Path();
    Child afterRun({argv[2]}, env, "/tmp/bench-idle-vantrel-run.log");

    Child window({argv[3]}, offscreen, "/tmp/bench-idle-min-window.log");

    WaitForOpen(fresh, freshLine.SlavePath(), "/tmp/bench-idle-vantrel.log");
    WaitForOpen(afterRun, runLine.SlavePath(), "/tmp/bench-idle-vantrel-run.log");
    SetUpPass(runLine);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // start-up work and repaints settle

    struct Measured {
        const char* who;
        Child& child;
        int64_t before = 0;
    };
    Measured all[] = {{"vantrel", fresh}, {"vantrel_run", afterRun}, {"min_window", window}};
    for (Measured& m : all)
        m.before = CpuNs(m.child.Pid());
    const int64_t begun = NowNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double span = static_cast<double>(NowNs() - begun);
    for (Measured& m : all) {
        if (!m.child.Running())
            Die(std::string(m.who) + " ended during the idle span");
        const auto used = static_cast<double>(CpuNs(m.child.Pid()) - m.before);
        std::printf("idle.%s.cpu_ms=%.1f\n", m.who, used / 1e6);
        std::printf("idle.%s.percent=%.3f\n", m.who, 100.0 * used / span);
    }
    std::printf("idle.seconds=%.1f\n", span / 1e9);
    return 0;
} catch (const Failure& failure) {
    return Report(failure);
}
