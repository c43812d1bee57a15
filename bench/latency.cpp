// Prompt-to-command latency over a pseudo-terminal. This program plays the instrument: for each
// step of an evaluation run it sends the reply text, waits as long as the reply would take on a
// 115200-baud line (at least 2 ms), then sends ">" and times until the whole command for that
// step has arrived. Runs repeat; every run starts with the responder's wake-up "=====\r"
// (untimed). The timed part is instrument.c: the clock is read at the write() of the prompt and
// at the read() that completes the command, as the peers would be timed by a C instrument.
//
//   bench-latency RUNS floor  FLOOR_EXE
//   bench-latency RUNS expect SCRIPT.exp
//   bench-latency RUNS vantrel VANTREL_EXE     (needs DISPLAY: each run is started by
//                                               pressing Alt+V, Evaluate, through xdotool)
// Prints "latency.<who>.<key>=<value>" lines: p50_us, p99_us, mean_us, max_us, samples, and
// step3_p50_us (the capture start) and others_p99_us (every step but that one).
// Anything out of step with the dialogue (a wrong or missing command) ends it with status 1.
// With BENCH_SAMPLES=FILE every sample is also added to that file as "<step> <microseconds>".

#include "BenchSupport.h"
#include "Dialogue.h"
#include "instrument.h"

#include <cinttypes>

using namespace bench;

namespace {

constexpr int kCommandWaitMs = 4000;
constexpr size_t kBaud = 115200;

std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out.push_back(c);
    }
    return out;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        Die("failed: " + command);
}

std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 4)
        Die("usage: bench-latency RUNS floor|expect|vantrel PROGRAM");
    const int runs = std::atoi(argv[1]);
    const std::string who = argv[2];
    const std::string program = argv[3];

    Pty pty;
    std::unique_ptr<Prefix> prefix;
    std::unique_ptr<Child> child;
    std::string press;
    const std::string log = "/tmp/bench-latency-" + who + ".log";
    if (who == "floor") {
        child = std::make_unique<Child>(std::vector<std::string>{program, pty.SlavePath()},
                                        std::map<std::string, std::string>{}, log);
    } else if (who == "expect") {
        child = std::make_unique<Child>(
            std::vector<std::string>{"expect", "-f", program, pty.SlavePath()},
            std::map<std::string, std::string>{}, log);
    } else if (who == "vantrel") {
        if (!std::getenv("DISPLAY"))
            Die("the vantrel responder needs an X display (DISPLAY) to press Evaluate");
        prefix = std::make_unique<Prefix>(pty.SlavePath(), 115200);
        child =
            std::make_unique<Child>(std::vector<std::string>{program},
                                    std::map<std::string, std::string>{
                                        {"WINEPREFIX", prefix->Path()}, {"QT_QPA_PLATFORM", "xcb"}},
                                    log);
        const std::string window = ShellOutput("xdotool search --sync --onlyvisible --pid " +
                                               std::to_string(child->Pid()) + " --name '^Vantrel'");
        if (window.empty())
            Die("the program's window did not appear");
        // No window manager: give the window the focus once; it keeps it (no box ever opens).
        Shell("xdotool windowfocus --sync " + window);
        press = "xdotool key --clearmodifiers alt+v";
    } else {
        Die("unknown responder " + who);
    }

    std::vector<double> micros;
    std::vector<size_t> steps;
    std::string got;
    for (int r = 0; r < runs; ++r) {
        const std::vector<Step> run = EvaluationRun(r);
        if (!press.empty())
            Shell(press);
        got = pty.Drain();
        if (!pty.WaitFor(got, kWakeUp, 20000) || got != kWakeUp)
            Die(who + ": run " + std::to_string(r) + " did not start with the wake-up (got \"" +
                Escaped(got) + "\")");
        for (size_t s = 0; s < run.size(); ++s) {
            const Step& step = run[s];
            pty.Send(step.reply);
            // The prompt comes when the reply would have ended on a 115200-baud line (10 bits a
            // byte), as from an instrument: what the reply set off has had that long.
            std::this_thread::sleep_for(
                std::max(std::chrono::microseconds(2000),
                         std::chrono::microseconds(step.reply.size() * 10'000'000 / kBaud)));
            got = pty.Drain();
            if (!got.empty())
                Die(who + ": unexpected \"" + Escaped(got) + "\" before step " + std::to_string(s));
            if (step.command.empty() || (s == run.size() - 1)) {
                pty.Send(">", 1);
                continue; // nothing to time; the last step's answer is the next run's wake-up
            }
            char answer[4096];
            int64_t ns = 0;
            if (instrument_prompt(pty.Master(), step.command.data(), step.command.size(),
                                  kCommandWaitMs, answer, sizeof answer, &ns) != 0)
                Die(who + ": step " + std::to_string(s) + " answered \"" + Escaped(answer) +
                    "\", not \"" + Escaped(step.command) + "\"");
            micros.push_back(static_cast<double>(ns) / 1000.0);
            steps.push_back(s);
        }
    }
    if (!child->Running())
        Die(who + " ended during the benchmark; see " + log);

    if (const char* path = std::getenv("BENCH_SAMPLES")) {
        std::ofstream out(path, std::ios::app);
        for (size_t i = 0; i < micros.size(); ++i)
            out << steps[i] << ' ' << micros[i] << '\n';
    }
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("latency.%s.samples=%zu\n", who.c_str(), micros.size());
    std::printf("latency.%s.p50_us=%.1f\n", who.c_str(), Percentile(micros, 50));
    std::printf("latency.%s.p99_us=%.1f\n", who.c_str(), Percentile(micros, 99));
    std::printf("latency.%s.mean_us=%.1f\n", who.c_str(), sum / static_cast<double>(micros.size()));
    std::printf("latency.%s.max_us=%.1f\n", who.c_str(), Percentile(micros, 100));
    // Step 3 creates the capture file before its command goes out; the other steps only answer.
    std::vector<double> captureStart, others;
    for (size_t i = 0; i < micros.size(); ++i)
        (steps[i] == 3 ? captureStart : others).push_back(micros[i]);
    std::printf("latency.%s.step3_p50_us=%.1f\n", who.c_str(), Percentile(captureStart, 50));
    std::printf("latency.%s.others_p99_us=%.1f\n", who.c_str(), Percentile(others, 99));
    return 0;
} catch (const Failure& failure) {
    return Report(failure);
}
