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

// Set in the signal handler and read by the loop in Simulation::Run(). This type is one a handler
// may write, and volatile makes the loop read it afresh on each pass.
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
    // The mask handed back is the process's earlier one without the two stop signals, so ppoll()
    // lets them in even if the program was started with them blocked.
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGTERM);
    return previous;
}

// The host's wall-clock time stored as if it were UTC, with no zone attached. It fits the
// instrument's clock setting but must not be compared with system_clock::now().
sys_time<milliseconds> HostLocalTime() {
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto subsecond = duration_cast<milliseconds>(now - system_clock::from_time_t(t));
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 is held as 124 and 2. The tm has
    // whole seconds only, hence the separate milliseconds.
    return sys_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
           hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec} + subsecond;
}

// Without a path the stream is returned unopened, and ReadFromHost() takes that as "no
// transcript". An existing file is emptied.
std::ofstream OpenTranscript(const std::optional<std::string>& path) {
    std::ofstream transcript;
    if (path) {
        transcript.open(*path, std::ios::binary | std::ios::trunc);
        if (!transcript)
            throw std::system_error(errno, std::generic_category(), "cannot write " + *path);
    }
    return transcript;
}

// One run of the simulator on its line: the instrument's output paced out at the line's rate,
// the host's bytes (and breaks) handed to the instrument, until a stop signal or the hang-up.
class Simulation {
public:
    // Members are built in the order of their declarations below, not of this list: m_decoder asks
    // m_line for its kind, so m_line must stay declared before it. The options are kept by
    // reference and must outlive the simulation.
    Simulation(const SimOptions& options, sigset_t pollMask)
        : m_options(options), m_pollMask(pollMask),
          m_line(options.device ? SimLine::OpenDevice(*options.device, options.baud)
                                : SimLine::OpenPty(options.baud)),
          m_instrument(options.ToInstrumentConfig(HostLocalTime()), milliseconds{0}),
          m_decoder(m_line.Kind()), m_noise(options.noise, options.seed), m_pacer(options.baud),
          m_hostRate(options.baud) {
        // options.com is read without a check: this relies on ParseOptions() refusing --prefix
        // without --com.
        if (options.prefix)
            m_link = std::make_unique<ComLink>(*options.prefix, *options.com, m_line.Path());
        m_transcript = OpenTranscript(options.transcript);
        if (options.hangupAfter)
            m_hangupAt = microseconds{static_cast<long long>(*options.hangupAfter * 1e6)};
    }

    void Announce() const {
        std::printf("adcp-sim listening on %s", m_line.Path().c_str());
        if (m_link)
            std::printf(" as %s", m_link->Path().c_str());
        std::printf("\n");
        // Standard output to a pipe or file is buffered, so a program waiting for this line would
        // not see it until the buffer filled or the simulator ended.
        std::fflush(stdout);
    }

    // One pass brings the instrument up to the present, queues its output, writes what the pacer
    // allows, then sleeps. All steps share one `now`, so the pacing and the wait are worked out
    // from the same moment.
    void Run() {
        while (!g_stop) {
            const microseconds now = Elapsed();
            if (m_hangupAt && now >= *m_hangupAt)
                break;
            m_instrument.Advance(duration_cast<milliseconds>(now));
            // Garbling and noise are applied once, as the output joins the queue; bytes left over
            // from a short write are sent later without being altered again.
            m_pending += m_noise.Apply(HeardByHost(m_instrument.TakeOutput()));
            const std::size_t allowed = SendPending(now);
            if (WaitForLine(now, allowed))
                ReadFromHost();
        }
        m_line.Close();
    }

private:
    microseconds Elapsed() const {
        return duration_cast<microseconds>(steady_clock::now() - m_start);
    }

    std::size_t Allowance(microseconds now) {
        return m_pending.empty() ? 0 : std::min(m_pending.size(), m_pacer.Allowance(now));
    }

    // At another rate than the instrument's, the host hears garbage: say so once per rate.
    std::string HeardByHost(std::string out) {
        if (out.empty())
            return out;
        const int rate = m_line.HostRate();
        if (rate <= 0)
            return out;
        // m_hostRate is the rate seen last, so the message comes on a change only. Going from 9600
        // to 4800 with the instrument at 9600 prints it; returning to 9600 is silent, and a second
        // move to 4800 prints it again.
        if (rate != m_hostRate && rate != m_options.baud)
            std::fprintf(stderr,
                         "adcp-sim: the host set %d baud on the line, the instrument runs "
                         "at %d: its output arrives garbled\n",
                         rate, m_options.baud);
        m_hostRate = rate;
        return MismatchedLine(out, m_options.baud, rate);
    }

    // Writes what the pacer allows now; returns how much it would allow after that.
    std::size_t SendPending(microseconds now) {
        std::size_t allowed = Allowance(now);
        if (allowed == 0)
            return 0;
        const ssize_t written = ::write(m_line.Fd(), m_pending.data(), allowed);
        if (written > 0) {
            // The line may take fewer bytes than offered. Only those it took are charged to the
            // pacer and dropped from the queue; the rest stay at its front, in order.
            m_pacer.Sent(static_cast<std::size_t>(written), now);
            m_pending.erase(0, static_cast<std::size_t>(written));
            // EAGAIN and EINTR leave `allowed` above zero, which makes WaitForLine() wait for the
            // line to become writable and the next pass try again.
            allowed = Allowance(now);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "write " + m_line.Path());
        }
        return allowed;
    }

    // Sleeps until the host sends, the line can take more (when `allowed`), the instrument or
    // the pacer is due, or the hang-up; true when there is something to read.
    bool WaitForLine(microseconds now, std::size_t allowed) {
        std::optional<microseconds> wakeAt = m_hangupAt;
        auto wakeNoLaterThan = [&](microseconds t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
        if (const auto due = m_instrument.NextDue())
            wakeNoLaterThan(duration_cast<microseconds>(*due));
        // POLLOUT is not asked for while the pacer holds bytes back: a writable line would end
        // each wait at once and the loop would spin until the next slot.
        if (!m_pending.empty() && allowed == 0)
            wakeNoLaterThan(m_pacer.NextSlot(now));

        pollfd fd{m_line.Fd(), static_cast<short>(POLLIN | (allowed > 0 ? POLLOUT : 0)), 0};
        timespec timeout{};
        if (wakeAt) {
            // A due time already past gives a zero timeout, so ppoll() only looks and returns. A
            // wait of 1,500,000 microseconds becomes 1 s and 500,000,000 ns.
            const microseconds wait = std::max(*wakeAt - now, microseconds{0});
            timeout.tv_sec = static_cast<std::time_t>(wait.count() / 1'000'000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000) * 1000;
        }
        // The stop signals are unblocked for the length of this call only. A null timeout waits
        // without limit, when nothing is due.
        const int ready = ppoll(&fd, 1, wakeAt ? &timeout : nullptr, &m_pollMask);
        if (ready < 0) {
            // A stop signal ends the wait here; Run() then finds g_stop set.
            if (errno == EINTR)
                return false;
            throw std::system_error(errno, std::generic_category(), "poll " + m_line.Path());
        }
        if (fd.revents & POLLNVAL)
            throw std::runtime_error("line " + m_line.Path() + " was closed");
        // A hang-up or error counts as something to read, so that read() in ReadFromHost() meets
        // the condition and reports it.
        return fd.revents & (POLLIN | POLLHUP | POLLERR);
    }

    void ReadFromHost() {
        const ssize_t got = ::read(m_line.Fd(), m_buffer.data(), m_buffer.size());
        if (got > 0) {
            // The clock is read again because the `now` in Run() dates from before the sleep.
            const microseconds now = Elapsed();
            const std::string_view raw(m_buffer.data(), static_cast<std::size_t>(got));
            // The transcript gets the chunk as read, before breaks are decoded, and is flushed
            // each time so that it can be followed while the simulator runs.
            if (m_transcript.is_open())
                m_transcript << TranscriptLine(duration_cast<milliseconds>(now), raw) << std::flush;
            for (const auto& piece : m_decoder.Decode(raw)) {
                if (piece.isBreak)
                    m_instrument.Break(duration_cast<milliseconds>(now));
                else
                    m_instrument.Receive(piece.data, duration_cast<milliseconds>(now));
            }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Our own slave descriptor keeps a pseudo-terminal up, so this is a device gone away.
            throw std::system_error(got == 0 ? EIO : errno, std::generic_category(),
                                    "read " + m_line.Path());
        }
    }

    const SimOptions& m_options;
    const sigset_t m_pollMask;
    SimLine m_line;
    std::unique_ptr<ComLink> m_link;
    std::ofstream m_transcript;
    // Zero for the times used here: the pacer's, the instrument's, the hang-up's and the
    // transcript's.
    const steady_clock::time_point m_start = steady_clock::now();
    std::optional<microseconds> m_hangupAt;
    Instrument m_instrument;
    InputDecoder m_decoder;
    LineNoise m_noise;
    Pacer m_pacer;
    // Output already garbled and noisy, waiting for the pacer; the oldest byte is first.
    std::string m_pending;
    std::vector<char> m_buffer = std::vector<char>(4096);
    int m_hostRate;
};

int Run(const SimOptions& options) {
    // Signals are blocked before the line is opened: one that comes during the setup stays pending
    // until the first ppoll().
    const sigset_t pollMask = BlockStopSignals();
    Simulation simulation(options, pollMask);
    simulation.Announce();
    simulation.Run();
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
    // Failures in opening, polling, reading or writing the line arrive here as exceptions and end
    // with status 1; a usage error ends with 2.
    try {
        return Run(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "adcp-sim: %s\n", e.what());
        return 1;
    }
}
