// adcp-sim: the instrument on the other end of Vantrel's serial line. The dialogue lives in
// Instrument (core/); this file owns the line, the clock, pacing, noise, the transcript and
// signals.

#include "CommandLine.h"
#include "InputDecoder.h"
#include "Instrument.h"
#include "LineNoise.h"
#include "Pacer.h"
#include "RateMismatch.h"
#include "SimLine.h"
#include "SimOptions.h"
#include "Transcript.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
    g_stop = 1;
}

// Only ppoll() sees the stop signals, so a signal between two polls cannot be missed.
sigset_t BlockStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGTERM);
    return previous;
}

sys_time<milliseconds> HostLocalTime() {
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto subsecond = duration_cast<milliseconds>(now - system_clock::from_time_t(t));
    return sys_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
           hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec} + subsecond;
}

int Run(const SimOptions& options) {
    const sigset_t pollMask = BlockStopSignals();

    SimLine line = options.device ? SimLine::OpenDevice(*options.device, options.baud)
                                  : SimLine::OpenPty(options.baud);
    std::unique_ptr<ComLink> link;
    if (options.prefix)
        link = std::make_unique<ComLink>(*options.prefix, *options.com, line.Path());
    std::ofstream transcript;
    if (options.transcript) {
        transcript.open(*options.transcript, std::ios::binary | std::ios::trunc);
        if (!transcript)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot write " + *options.transcript);
    }

    std::printf("adcp-sim listening on %s", line.Path().c_str());
    if (link)
        std::printf(" as %s", link->Path().c_str());
    std::printf("\n");
    std::fflush(stdout);

    const auto start = steady_clock::now();
    auto elapsed = [&] { return duration_cast<microseconds>(steady_clock::now() - start); };
    const std::optional<microseconds> hangupAt =
        options.hangupAfter
            ? std::optional(microseconds{static_cast<long long>(*options.hangupAfter * 1e6)})
            : std::nullopt;

    Instrument instrument(options.ToInstrumentConfig(HostLocalTime()), milliseconds{0});
    InputDecoder decoder(line.Kind());
    LineNoise noise(options.noise, options.seed);
    Pacer pacer(options.baud);
    std::string pending;
    std::vector<char> buffer(4096);
    int hostRate = options.baud;
    // At another rate than the instrument's, the host hears garbage: say so once per rate.
    auto heardByHost = [&](std::string out) {
        if (out.empty())
            return out;
        const int rate = line.HostRate();
        if (rate <= 0)
            return out;
        if (rate != hostRate && rate != options.baud)
            std::fprintf(stderr,
                         "adcp-sim: the host set %d baud on the line, the instrument runs "
                         "at %d: its output arrives garbled\n",
                         rate, options.baud);
        hostRate = rate;
        return MismatchedLine(out, options.baud, rate);
    };

    while (!g_stop) {
        microseconds now = elapsed();
        if (hangupAt && now >= *hangupAt)
            break;
        instrument.Advance(duration_cast<milliseconds>(now));
        pending += noise.Apply(heardByHost(instrument.TakeOutput()));

        std::size_t allowed = pending.empty() ? 0 : std::min(pending.size(), pacer.Allowance(now));
        if (allowed > 0) {
            const ssize_t written = ::write(line.Fd(), pending.data(), allowed);
            if (written > 0) {
                pacer.Sent(static_cast<std::size_t>(written), now);
                pending.erase(0, static_cast<std::size_t>(written));
                allowed = pending.empty() ? 0 : std::min(pending.size(), pacer.Allowance(now));
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                throw std::system_error(errno, std::generic_category(), "write " + line.Path());
            }
        }

        std::optional<microseconds> wakeAt = hangupAt;
        auto wakeNoLaterThan = [&](microseconds t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
        if (const auto due = instrument.NextDue())
            wakeNoLaterThan(duration_cast<microseconds>(*due));
        if (!pending.empty() && allowed == 0)
            wakeNoLaterThan(pacer.NextSlot(now));

        pollfd fd{line.Fd(), static_cast<short>(POLLIN | (allowed > 0 ? POLLOUT : 0)), 0};
        timespec timeout{};
        if (wakeAt) {
            const microseconds wait = std::max(*wakeAt - now, microseconds{0});
            timeout.tv_sec = static_cast<std::time_t>(wait.count() / 1'000'000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000) * 1000;
        }
        const int ready = ppoll(&fd, 1, wakeAt ? &timeout : nullptr, &pollMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll " + line.Path());
        }
        if (fd.revents & POLLNVAL)
            throw std::runtime_error("line " + line.Path() + " was closed");
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(line.Fd(), buffer.data(), buffer.size());
            if (got > 0) {
                now = elapsed();
                const std::string_view raw(buffer.data(), static_cast<std::size_t>(got));
                if (transcript.is_open())
                    transcript << TranscriptLine(duration_cast<milliseconds>(now), raw)
                               << std::flush;
                for (const auto& piece : decoder.Decode(raw)) {
                    if (piece.isBreak)
                        instrument.Break(duration_cast<milliseconds>(now));
                    else
                        instrument.Receive(piece.data, duration_cast<milliseconds>(now));
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Our own slave descriptor keeps a pseudo-terminal up, so this is a device gone
                // away.
                throw std::system_error(got == 0 ? EIO : errno, std::generic_category(),
                                        "read " + line.Path());
            }
        }
    }
    line.Close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options)
        return PrintUsageError("adcp-sim", parsed.error);
    if (parsed.options->help)
        return PrintHelp(HelpText());
    if (parsed.options->version)
        return PrintVersion("adcp-sim", VANTREL_VERSION);
    try {
        return Run(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "adcp-sim: %s\n", e.what());
        return 1;
    }
}
