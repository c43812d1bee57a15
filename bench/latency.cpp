// Prompt-to-command latency over a pseudo-terminal. This program plays the instrument: for each
// step of an evaluation run it sends the reply text and the prompt ">" in one of three
// deliveries (instrument.h) and times until the whole command for that step has arrived; the
// next step's reply follows at once, as the instrument answers. The set-up replies are the
// simulator's. Runs repeat; every run starts with the responder's wake-up "=====\r" (untimed).
// The timed part is instrument.c: the clock is read at the write() that completes the prompt and
// at the read() that completes the command, as the peers would be timed by a C instrument.
//
//   bench-latency RUNS DELIVERY floor  FLOOR_EXE         DELIVERY: whole, split or paced
//   bench-latency RUNS DELIVERY qt     QT_RESPONDER_EXE  (needs DISPLAY: a shown window)
//   bench-latency RUNS DELIVERY qtshown QT_RESPONDER_EXE (the same, capturing every read to a
//                                                      file and showing the text)
//   bench-latency RUNS DELIVERY expect SCRIPT.exp
//   bench-latency RUNS DELIVERY vantrel VANTREL_EXE   (needs DISPLAY: each run is started by
//                                                     pressing Alt+V, Evaluate, through xdotool)
//   bench-latency RUNS DELIVERY netfloor NET_FLOOR_EXE
//   bench-latency RUNS DELIVERY netvantrel VANTREL_EXE
//       the same through ser2net (RFC 2217, on a loopback port the kernel gives out) in front of
//       the pseudo-terminal: the plain C client of that server, and the program with COM1 stored
//       as rfc2217://127.0.0.1:PORT
// Prints "latency.<who>.<key>=<value>" lines: p50_us, p99_us, mean_us, max_us, samples, and
// step3_p50_us (the capture start) and others_p99_us (every step but that one).
// Anything out of step with the dialogue (a wrong or missing command) ends it with status 1.
// With BENCH_SAMPLES=FILE every sample is also added to that file as "<step> <microseconds>".
// BENCH_WRAP="valgrind --tool=callgrind ..." runs the program (vantrel only) under that command.

#include "BenchSupport.h"
#include "Dialogue.h"
#include "instrument.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cinttypes>
#include <iterator>
#include <sstream>

using namespace bench;

namespace {

constexpr int kCommandWaitMs = 4000;
constexpr size_t kBaud = 115200;

instrument_delivery DeliveryNamed(const std::string& name) {
    if (name == "whole")
        return INSTRUMENT_WHOLE;
    if (name == "split")
        return INSTRUMENT_SPLIT;
    if (name == "paced")
        return INSTRUMENT_PACED;
    Die("unknown delivery " + name + " (whole, split or paced)");
}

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

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        Die("no free port");
    close(fd);
    return ntohs(a.sin_port);
}

// ser2net in front of the pseudo-terminal's slave, RFC 2217 on 127.0.0.1:port.
std::unique_ptr<Child> StartSer2net(const std::string& device, int port) {
    const std::string config = "/tmp/bench-ser2net-" + std::to_string(getpid()) + ".yaml";
    std::ofstream(config) << "connection: &instrument\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                          << "  connector: serialdev," << device
                          << ",115200n81,local\n"
                          // Hand each read of the line on at once, as a box for an
                          // interactive instrument is set up (README).
                          << "  options:\n    chardelay: false\n";
    auto server = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-c", config, "-P", config + ".pid"},
        std::map<std::string, std::string>{}, "/tmp/bench-ser2net.log");
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    for (int i = 0; i < 200; ++i) {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line))
            if (line.find(std::string("0100007F:") + hex + " 00000000:0000 0A") !=
                std::string::npos)
                return server;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Die("ser2net did not listen on port " + std::to_string(port) + "; see /tmp/bench-ser2net.log");
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 5)
        Die("usage: bench-latency RUNS whole|split|paced floor|qt|expect|vantrel|netfloor|"
            "netvantrel PROGRAM");
    const int runs = std::atoi(argv[1]);
    const instrument_delivery delivery = DeliveryNamed(argv[2]);
    const std::string who = argv[3];
    const std::string program = argv[4];

    Pty pty;
    std::unique_ptr<Prefix> prefix;
    std::unique_ptr<Child> server; // ends after the responder
    std::unique_ptr<Child> child;
    std::string netUrl;
    if (who == "netfloor" || who == "netvantrel") {
        const int port = FreePort();
        server = StartSer2net(pty.SlavePath(), port);
        netUrl = "rfc2217://127.0.0.1:" + std::to_string(port);
    }
    std::string press;
    const std::string log = "/tmp/bench-latency-" + who + ".log";
    if (who == "floor") {
        child = std::make_unique<Child>(std::vector<std::string>{program, pty.SlavePath()},
                                        std::map<std::string, std::string>{}, log);
    } else if (who == "netfloor") {
        child = std::make_unique<Child>(
            std::vector<std::string>{program, "127.0.0.1", netUrl.substr(netUrl.rfind(':') + 1)},
            std::map<std::string, std::string>{}, log);
    } else if (who == "qt" || who == "qtshown") {
        if (!std::getenv("DISPLAY"))
            Die("the Qt responder needs an X display (DISPLAY) for its window");
        std::vector<std::string> command{program, pty.SlavePath()};
        if (who == "qtshown") { // its capture where the program's goes
            prefix = std::make_unique<Prefix>(pty.SlavePath(), 115200);
            command.push_back(prefix->RunsDir() + "/capture.txt");
        }
        child = std::make_unique<Child>(
            command, std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "xcb"}}, log);
    } else if (who == "expect") {
        child = std::make_unique<Child>(
            std::vector<std::string>{"expect", "-f", program, pty.SlavePath()},
            std::map<std::string, std::string>{}, log);
    } else if (who == "vantrel" || who == "netvantrel") {
        if (!std::getenv("DISPLAY"))
            Die("the vantrel responder needs an X display (DISPLAY) to press Evaluate");
        prefix = std::make_unique<Prefix>(pty.SlavePath(), 115200, netUrl);
        std::vector<std::string> command{program};
        if (const char* wrap = std::getenv("BENCH_WRAP")) {
            std::istringstream words(wrap);
            command.insert(command.begin(), std::istream_iterator<std::string>(words),
                           std::istream_iterator<std::string>());
        }
        child =
            std::make_unique<Child>(command,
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
            // The last step's answer is the next run's wake-up, not timed here.
            const bool timed = !step.command.empty() && s != run.size() - 1;
            char answer[4096];
            int64_t ns = 0;
            if (instrument_answer(pty.Master(), delivery, step.reply.data(), step.reply.size(),
                                  step.command.data(), timed ? step.command.size() : 0,
                                  kCommandWaitMs, answer, sizeof answer, &ns) != 0)
                Die(who + ": step " + std::to_string(s) + " answered \"" + Escaped(answer) +
                    "\", not \"" + Escaped(step.command) + "\"");
            if (!timed) {
                // A prompt that asks for nothing: the instrument goes on after a while (as long
                // as the next reply takes on the line, at least 2 ms), and nothing may have come.
                const size_t next = s + 1 < run.size() ? run[s + 1].reply.size() : 0;
                std::this_thread::sleep_for(
                    std::max(std::chrono::microseconds(2000),
                             std::chrono::microseconds(next * 10'000'000 / kBaud)));
                if (s + 1 < run.size() && !(got = pty.Drain()).empty())
                    Die(who + ": unexpected \"" + Escaped(got) + "\" after step " +
                        std::to_string(s));
                continue;
            }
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
