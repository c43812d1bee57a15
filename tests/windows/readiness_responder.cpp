// readiness_responder COM MODE: answers every ">" that arrives on COM<n> with "CMD\r" until the
// line is lost, waiting for the line as MODE says. It stands for the program's reading of the line
// in the readiness measurement (bench/wine-readiness.sh); built for both systems.
//   poll   POSIX: poll() on the descriptor, as the program's socket notifier does;
//          Windows: a read every 10 ms, as the program's timer does
//   event  Windows: an overlapped WaitCommEvent for a received character, then the reads
#include "Exceptions.h"
#include "SerialLine.h"
#include "SerialWait.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: readiness_responder COM poll|event\n", stderr);
        return 2;
    }
    const std::string mode = argv[2];
    SerialLine line;
    try {
        line.Open(std::atoi(argv[1]), 115200);
    } catch (const Exception& e) {
        std::fprintf(stderr, "readiness_responder: COM%s: %s\n", argv[1], e.Message().c_str());
        return 1;
    }
    SerialWait wait(line, mode == "event"  ? SerialWait::Mode::Event
                          : mode == "line" ? SerialWait::Mode::Line
                                           : SerialWait::Mode::Poll);
    char buffer[256];
    for (;;) {
        const SerialLine::Result r = line.Read(buffer, sizeof buffer);
        if (r.lost)
            return 0;
        const std::string got(buffer, r.bytes);
        if (got.empty()) {
            if (!wait.Readable()) {
                std::fprintf(stderr, "readiness_responder: waiting for the line failed\n");
                return 1;
            }
            continue;
        }
        for (const char c : got)
            if (c == '>') {
                static constexpr char kCommand[] = "CMD\r";
                size_t sent = 0;
                while (sent < 4) {
                    const SerialLine::Result w = line.Write(kCommand + sent, 4 - sent);
                    if (w.lost)
                        return 0;
                    sent += w.bytes;
                }
            }
    }
}
