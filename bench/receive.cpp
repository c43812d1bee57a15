// The receive path fed through a pseudo-terminal: an instrument-like stream written as fast as
// the reader takes it, timed from the first byte written until the reader's capture file holds
// the last one (both readers write each batch to their capture file before interpreting it).
//
//   bench-receive vantrel VANTREL_EXE MB [TOTAL_MB]
//       the program, offscreen, is first walked through the set-up steps 0 to 7 with stray
//       prompts (step 3 switches its capture on; step 7 sends nothing and stops the watchdog),
//       then MB megabytes are timed; with TOTAL_MB the stream goes on to that many and the
//       program's VmRSS is read before the stream and after it
//   bench-receive vterm VTERM_PEER_EXE MB
// BENCH_WRAP="valgrind --tool=callgrind ..." runs the reader under that command.
// Prints "receive.<who>.<key>=<value>" lines.

#include "BenchSupport.h"
#include "Dialogue.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>

using namespace bench;

namespace {

constexpr size_t kMB = 1024 * 1024;

// What an instrument sends during set-up passes and compass routines, with the numbers moving.
// Prompts are left out: in the program each one runs a step, and the run would finish.
std::string InstrumentStream(size_t size) {
    std::string out;
    out.reserve(size + 8192);
    char line[128];
    for (unsigned block = 0; out.size() < size; ++block) {
        for (int k = 0; k < 24; ++k) {
            std::snprintf(line, sizeof line, "  Hdg %5.1f   Pitch %5.1f   Roll %5.1f\r\n",
                          (block * 24 + static_cast<unsigned>(k)) % 3600 / 10.0,
                          (k % 7) / 10.0 - 0.3, (k % 5) / 10.0 - 0.2);
            out += line;
        }
        std::snprintf(
            line, sizeof line,
            "Ts?\r\nTS = 25/03/14,10:%02u:%02u.00 - Time stamp (yy/mm/dd,hh:mm:ss.ff)\r\n",
            block / 60 % 60, block % 60);
        out += line;
        if (block % 8 != 7)
            continue;
        out += Ps0Listing();
        out += "  Heading   Error (degrees)\r\n";
        for (int k = 0; k < 8; ++k) {
            std::snprintf(line, sizeof line, "    %5.1f       %4.2f\r\n", k * 45.0,
                          ((block + static_cast<unsigned>(k)) % 90) / 100.0);
            out += line;
        }
        out += "  Total error:   1.20 degrees  <<\r\nD = display the error table again, C = "
               "continue\r\n";
    }
    out.resize(size);
    return out;
}

off_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits until the file stops growing for `quietMs`; its size then.
off_t SettledSize(const std::string& path, int quietMs) {
    off_t last = FileSize(path);
    int64_t since = NowNs();
    while (NowNs() - since < int64_t{quietMs} * 1'000'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const off_t now = FileSize(path);
        if (now != last) {
            last = now;
            since = NowNs();
        }
    }
    return last;
}

std::vector<std::string> Wrapped(std::vector<std::string> argv) {
    if (const char* wrap = std::getenv("BENCH_WRAP")) {
        std::vector<std::string> words;
        std::istringstream in(wrap);
        for (std::string w; in >> w;)
            words.push_back(w);
        argv.insert(argv.begin(), words.begin(), words.end());
    }
    return argv;
}

// Streams `data` into the line and returns the seconds until `capture` reaches `target` bytes.
double Stream(Pty& pty, const char* data, size_t size, const std::string& capture, off_t target,
              Child& child) {
    std::atomic<bool> stop{false};
    const int64_t begun = NowNs();
    std::atomic<bool> writeFailed{false};
    std::thread writer([&] {
        constexpr size_t kChunk = 64 * 1024;
        try {
            for (size_t at = 0; at < size && !stop; at += kChunk)
                pty.Send(data + at, std::min(kChunk, size - at));
        } catch (const Failure&) {
            writeFailed = true;
        }
    });
    int64_t lastProgress = NowNs();
    off_t last = -1;
    for (;;) {
        const off_t now = FileSize(capture);
        if (now >= target)
            break;
        if (now != last) {
            last = now;
            lastProgress = NowNs();
        }
        if (NowNs() - lastProgress > 60'000'000'000 || !child.Running() || writeFailed) {
            stop = true;
            writer.join();
            Die("the capture stopped growing at " + std::to_string(now) + " of " +
                std::to_string(target) + " bytes");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double seconds = static_cast<double>(NowNs() - begun) / 1e9;
    writer.join();
    return seconds;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc < 4)
        Die("usage: bench-receive vantrel|vterm PROGRAM MB [TOTAL_MB]");
    const std::string who = argv[1];
    const std::string program = argv[2];
    const auto bytes = static_cast<size_t>(std::atof(argv[3]) * kMB);
    const size_t total = argc > 4 ? static_cast<size_t>(std::atof(argv[4]) * kMB) : bytes;
    const std::string stream = InstrumentStream(std::max(bytes, total));

    Pty pty;
    const std::string log = "/tmp/bench-receive-" + who + ".log";
    std::unique_ptr<Prefix> prefix;
    std::unique_ptr<Child> child;
    std::string capture;
    if (who == "vantrel") {
        prefix = std::make_unique<Prefix>(pty.SlavePath(), 115200);
        child = std::make_unique<Child>(
            Wrapped({program}),
            std::map<std::string, std::string>{{"WINEPREFIX", prefix->Path()},
                                               {"QT_QPA_PLATFORM", "offscreen"}},
            log);
        WaitForOpen(*child, pty.SlavePath(), log);
        SetUpPass(pty);
        capture = prefix->CaptureFile();
        if (capture.empty())
            Die("the set-up pass started no capture; see " + log);
    } else if (who == "vterm") {
        capture = "/tmp/bench-receive-vterm.cap";
        std::remove(capture.c_str());
        child = std::make_unique<Child>(Wrapped({program, pty.SlavePath(), capture}),
                                        std::map<std::string, std::string>{}, log);
        WaitForOpen(*child, pty.SlavePath(), log);
        while (FileSize(capture) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        Die("unknown reader " + who);
    }

    const off_t before = SettledSize(capture, 500);
    const long rssBefore = RssKb(child->Pid());
    const double seconds =
        Stream(pty, stream.data(), bytes, capture, before + static_cast<off_t>(bytes), *child);
    std::printf("receive.%s.mb=%.1f\n", who.c_str(), static_cast<double>(bytes) / kMB);
    std::printf("receive.%s.seconds=%.3f\n", who.c_str(), seconds);
    std::printf("receive.%s.mb_per_s=%.1f\n", who.c_str(),
                static_cast<double>(bytes) / kMB / seconds);
    if (total > bytes) {
        Stream(pty, stream.data() + bytes, total - bytes, capture,
               before + static_cast<off_t>(total), *child);
        SettledSize(capture, 1000);
        std::printf("receive.%s.total_mb=%.1f\n", who.c_str(), static_cast<double>(total) / kMB);
        std::printf("receive.%s.rss_before_kb=%ld\n", who.c_str(), rssBefore);
        std::printf("receive.%s.rss_after_kb=%ld\n", who.c_str(), RssKb(child->Pid()));
    }
    pty.Drain();
    if (!child->Running())
        Die(who + " ended during the benchmark; see " + log);
    child->Stop();
    if (who == "vterm")
        std::remove(capture.c_str());
    return 0;
} catch (const Failure& failure) {
    return Report(failure);
}
