// The built adcp-sim, run as the program meets it: through the COM-port link to its
// pseudo-terminal. Deadlines here only bound a failing test; nothing asserts how fast anything is.

#include "LineRate.h"
#include "ScriptedProgram.h"
#include "SerialRate.h"
#include "SimTestSupport.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts the simulator as a child process for each scenario and talks to it over a
// pseudo-terminal, checking the bytes, the exit status and what is left on disk. A test builds a
// SimProcess and, where a line is used, reads the listening line before opening the terminal with
// OpenRaw, then writes commands and collects replies with WriteAll and ReadUntil, or lets DriveRun
// play a whole scripted run. Wait comes last, because the child's remaining console text and the
// finished transcript can be relied on only once the process has ended. The pseudo-terminal
// carries the instrument's dialogue, while a separate pipe carries the child's own messages.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Action = ScriptedProgram::Action;

namespace {

// Long enough that a slow machine does not fail a test; a passing test leaves its loop as soon as
// its condition holds.
constexpr auto kDeadline = 60s;

// Owns a fresh directory for one test. Declare it before the SimProcess that uses it: locals are
// destroyed in reverse order, so the child is gone before its directory is removed.
class TempDir {
public:
    TempDir() { m_path = MakeTempDir("adcp-sim-test"); }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Reads from `fd` until `done` holds for what was read, or the deadline passes.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit = kDeadline) {
    // What was read is returned in all cases, also after a timeout or end-of-file, so callers must
    // check the text itself.
    std::string got;
    const auto end = Clock::now() + limit;
    while (!done(got) && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms slice lets the loop look at the deadline again while the line is silent, and
        // polling first keeps read from blocking on descriptors opened without O_NONBLOCK, such as
        // the child's pipe.
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero is end-of-file. On a pseudo-terminal master or slave the far side's departure may
        // show as an error instead, so both end the reading.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Owns one child process and the read end of the pipe that takes its console output. A child still
// running when the object goes is killed and reaped, so a failed assertion leaves no simulator
// behind.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error share one pipe, so Output() holds normal lines and
        // error messages together.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{ADCP_SIM_EXE};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers refer into the strings of `all`, which must therefore be complete before
        // this loop and stay alive until posix_spawn returns.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        // The argument array must end in a null pointer.
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, ADCP_SIM_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its copy of the write end; while it held one, the pipe would never
        // report end-of-file after the child exits.
        close(out[1]);
        m_out = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " ADCP_SIM_EXE);
    }
    ~SimProcess() {
        // Wait sets the id to -1 once it has reaped the child, so a number the system may have
        // given to another process is not signalled here.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // The first line: "adcp-sim listening on <path>[ as <link>]".
    std::string ListeningLine() {
        // Text is appended to m_output, so this line and anything that arrived in the same read
        // stay visible through Output(). If no newline comes within 10 seconds, find gives npos
        // and the caller gets whatever did arrive.
        m_output += ReadUntil(
            m_out, [](const std::string& s) { return s.find('\n') != std::string::npos; }, 10s);
        return m_output.substr(0, m_output.find('\n'));
    }

    // Waits for the process to end by itself (or after SIGTERM when `stop`); gives its exit status.
    std::optional<int> Wait(bool stop, std::chrono::milliseconds limit = 10s) {
        if (stop)
            kill(m_pid, SIGTERM);
        const auto end = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < end) {
            // WNOHANG makes waitpid return 0 at once while the child runs, which lets the loop
            // keep its own time limit instead of blocking.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // The predicate never holds, so this drains the pipe up to end-of-file, or for 200
                // ms if something still holds the write end open.
                m_output += ReadUntil(
                    m_out, [](const std::string&) { return false; }, 200ms);
                // A death by signal is reported as 128 plus the signal number, as shells do: an
                // unhandled SIGTERM (15) gives 143. Expecting 0 after Wait(true) therefore proves
                // that the simulator caught the signal and ended in order.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Holds only what ListeningLine and Wait have collected, so check it for complete output after
    // Wait has returned a status.
    const std::string& Output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

// Opens the line without making it the test's controlling terminal and without blocking reads or
// writes. Returns the negative descriptor on failure, for the caller to assert on.
int OpenRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode turns off echo, line buffering and CR/NL translation. With echo left on, the
    // terminal would send the simulator's own output back to it as input.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Repeats until the whole text is written, since a non-blocking terminal may take only part of it
// or answer EAGAIN when full. It returns void because FAIL() needs that, and a failure here ends
// this function but not the calling test.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n > 0)
            text.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            FAIL() << "write failed: " << errno;
    }
}

bool EndsWithPrompt(const std::string& s) {
    return !s.empty() && s.back() == '>';
}

// Turns the transcript's escapes back into raw bytes, so that the log can be compared with what
// was sent. A backslash before a character without a meaning of its own yields that character, so
// a doubled backslash gives one; a lone backslash at the end is kept.
std::string Unescape(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 >= escaped.size()) {
            out += escaped[i];
            continue;
        }
        const char c = escaped[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < escaped.size()) {
            // Two hex digits follow the x: for \x3E, i stands on the x at index 1, the digits at 2
            // and 3 give 62, which is '>', and i moves to 3 so that the loop goes on after them.
            out += static_cast<char>(std::stoi(std::string(escaped.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Drives one run as the program does: one step per prompt, until the finish prompt and a short
// quiet.
ScriptedProgram DriveRun(int fd, Action action) {
    ScriptedProgram program(action);
    WriteAll(fd, ScriptedProgram::WakeUp());
    const auto end = Clock::now() + kDeadline;
    std::optional<Clock::time_point> quietUntil;
    // Before the finish prompt only the overall deadline applies; afterwards the quiet time ends
    // the loop as well.
    while (Clock::now() < end && (!quietUntil || Clock::now() < *quietUntil)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // One chunk may hold part of a reply or several, so the script decides what to send, and
        // there may be nothing to send yet.
        for (const auto& text :
             program.Receive(std::string_view(buffer, static_cast<std::size_t>(n))))
            WriteAll(fd, text);
        // Set once and not extended by later bytes. Listening for another 300 ms lets a surplus
        // prompt or report show up in the counts that the caller checks.
        if (program.Finished() && !quietUntil)
            quietUntil = Clock::now() + 300ms;
    }
    return program;
}

} // namespace

// One row of the run table: the script to play, the extra simulator options, and what must have
// been received by the finish prompt.
struct ProcessRunCase {
    const char* name;
    Action action;
    std::vector<std::string> extra;
    std::vector<std::string> expected; // each present before the finish prompt
    int reports;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
    // bytes of the struct.
    friend void PrintTo(const ProcessRunCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest allows only letters, digits and underscores in these names, so "two reports" becomes
// "two_reports".
std::string ProcessRunName(const ::testing::TestParamInfo<ProcessRunCase>& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    return name;
}

class SimProcessRun : public ::testing::TestWithParam<ProcessRunCase> {};

TEST_P(SimProcessRun, StepTableReachesTheFinishThroughThePseudoTerminal) {
    const ProcessRunCase& c = GetParam();
    TempDir dir;
    const fs::path transcript = dir.Path() / "transcript.txt";
    std::vector<std::string> args{"--prefix",
                                  dir.Path().string(),
                                  "--com",
                                  "1",
                                  "--rotation-seconds",
                                  "0.6",
                                  "--baud",
                                  "115200",
                                  "--clock",
                                  "25/03/14,10:20:30",
                                  "--transcript",
                                  transcript.string()};
    // The row's options come after the common ones, so the "speed" row gives --rotation-seconds
    // twice, 0.6 and then 60. Its 60 divided by the speed of 100 is again 0.6.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SimProcess sim(args);
    const std::string link = (dir.Path() / "dosdevices" / "com1").string();
    const std::string listening = sim.ListeningLine();
    ASSERT_TRUE(listening.starts_with("adcp-sim listening on /dev/pts/")) << listening;
    ASSERT_TRUE(listening.ends_with(" as " + link)) << listening;
    // Cuts the path from between the 22-character prefix and " as ". With /dev/pts/5 the " as "
    // starts at 32, and 32 - 22 gives the 10 characters of the path. The assertions above
    // guarantee that both markers are there.
    const std::string ptyPath =
        listening.substr(std::string("adcp-sim listening on ").size(),
                         listening.find(" as ") - std::string("adcp-sim listening on ").size());
    EXPECT_EQ(fs::read_symlink(link).string(), ptyPath);

    const int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    const ScriptedProgram program = DriveRun(fd, c.action);
    close(fd);

    EXPECT_EQ(program.FinishPrompts(), 1) << program.Received();
    // The "<<" mark ends a report's total error line, so counting it counts the reports, including
    // the row that must have none.
    EXPECT_EQ(Count(program.ReceivedBeforeFinish(), "<<"), c.reports);
    for (const auto& text : c.expected)
        EXPECT_NE(program.ReceivedBeforeFinish().find(text), std::string::npos) << text;

    // The simulator has to end before the link and the transcript are examined, as both checks are
    // about what it leaves behind.
    EXPECT_EQ(sim.Wait(true), 0) << sim.Output();
    // symlink_status looks at the link itself. Following it would also report nothing for a link
    // left dangling after its pseudo-terminal had gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";

    // One line per chunk received, "<ms> <escaped>", in time order; together, all the program sent.
    std::ifstream in(transcript);
    std::string line;
    std::string received;
    // Starts below zero so that a first chunk at 0 ms passes; equal times on neighbouring lines
    // are allowed too.
    long previous = -1;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const long ms = std::stol(line.substr(0, space));
        EXPECT_GE(ms, previous);
        previous = ms;
        received += Unescape(std::string_view(line).substr(space + 1));
    }
    // Compares bytes, not chunks: how the terminal split the input does not matter, but a lost,
    // repeated or reordered byte does.
    EXPECT_EQ(received, program.AllSent());
}

// Rows with no expected text still check the finish prompt, the report count and the transcript.
// The "cut serial" row wants the prompt directly after the serial number line, which shows that
// the rest of that reply is missing.
INSTANTIATE_TEST_SUITE_P(
    Runs, SimProcessRun,
    ::testing::Values(
        ProcessRunCase{"evaluation",
                       Action::Evaluate,
                       {},
                       {"Total error:   1.20 degrees  <<", "TS = 25/03/14,10:20:"},
                       1},
        ProcessRunCase{
            "calibration",
            Action::Calibrate,
            {"--serial", "SIM9", "--total-error", "0.8"},
            {"Instrument S/N:  SIM9       Frequency:", "Total error:   0.80 degrees  <<"},
            1},
        ProcessRunCase{"noise", Action::Evaluate, {"--noise", "0.2", "--seed", "3"}, {}, 1},
        ProcessRunCase{"two reports",
                       Action::Calibrate,
                       {"--two-reports"},
                       {"Total error:   1.70 degrees  <<"},
                       2},
        ProcessRunCase{"pass report",
                       Action::Evaluate,
                       {"--pass-report"},
                       {"Compass performance not evaluated."},
                       0},
        ProcessRunCase{"cut serial",
                       Action::Evaluate,
                       {"--cut-reply", "PS0"},
                       {"Instrument S/N:  4321\r\n>"},
                       1},
        ProcessRunCase{
            "speed", Action::Evaluate, {"--rotation-seconds", "60", "--speed", "100"}, {}, 1}),
    ProcessRunName);

TEST(SimProcess, ProgramMayCloseAndReopenTheLine) {
    TempDir dir;
    SimProcess sim({"--prefix", dir.Path().string(), "--com", "7", "--baud", "115200"});
    sim.ListeningLine();
    const std::string link = (dir.Path() / "dosdevices" / "com7").string();
    // Each round opens the same link afresh and expects a full wake-up and a command reply, so
    // closing the line must neither end the simulator nor remove its link.
    for (int round = 0; round < 3; ++round) {
        const int fd = OpenRaw(link);
        ASSERT_GE(fd, 0);
        WriteAll(fd, "=====\r");
        const std::string banner = ReadUntil(fd, EndsWithPrompt);
        EXPECT_NE(banner.find("BREAK received"), std::string::npos) << "round " << round;
        WriteAll(fd, "CR1\r");
        EXPECT_NE(ReadUntil(fd, EndsWithPrompt).find("FACTORY defaults"), std::string::npos)
            << "round " << round;
        close(fd);
    }
    EXPECT_EQ(sim.Wait(true), 0);
}

// Covers both starting states: a link already there under the port's name, and a prefix directory
// that does not exist yet.
TEST(SimProcess, ReplacesAnExistingLinkAndCreatesDosdevices) {
    TempDir dir;
    fs::create_directories(dir.Path() / "dosdevices");
    fs::create_symlink("/dev/null", dir.Path() / "dosdevices" / "com2");
    SimProcess sim({"--prefix", dir.Path().string(), "--com", "2"});
    const std::string listening = sim.ListeningLine();
    EXPECT_NE(fs::read_symlink(dir.Path() / "dosdevices" / "com2"), "/dev/null") << listening;

    TempDir fresh;
    SimProcess other({"--prefix", (fresh.Path() / "new").string(), "--com", "4"});
    other.ListeningLine();
    // is_character_file follows the link, so this holds only while the second simulator is alive
    // and its terminal exists; it must come before Wait.
    EXPECT_TRUE(fs::is_character_file(fresh.Path() / "new" / "dosdevices" / "com4"));
    EXPECT_EQ(sim.Wait(true), 0);
    EXPECT_EQ(other.Wait(true), 0);
}

TEST(SimProcess, HangupClosesTheLineAndExits) {
    TempDir dir;
    SimProcess sim({"--prefix", dir.Path().string(), "--com", "1", "--hangup-after", "1"});
    sim.ListeningLine();
    const std::string link = (dir.Path() / "dosdevices" / "com1").string();
    const int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    // The program's side sees end-of-file, EIO or a hang-up once the master has gone.
    bool hungUp = false;
    const auto end = Clock::now() + kDeadline;
    while (!hungUp && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c;
        // A byte that does arrive is dropped and the loop goes on; only a hang-up, end-of-file or
        // a read error counts.
        hungUp = (p.revents & POLLHUP) != 0 || read(fd, &c, 1) <= 0;
    }
    close(fd);
    EXPECT_TRUE(hungUp);
    // No signal is sent, so the process must end by itself with status 0.
    EXPECT_EQ(sim.Wait(false), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(SimProcess, SilentAfterLeavesTheLineQuiet) {
    TempDir dir;
    SimProcess sim(
        {"--prefix", dir.Path().string(), "--com", "1", "--silent-after", "1", "--baud", "115200"});
    sim.ListeningLine();
    const int fd = OpenRaw((dir.Path() / "dosdevices" / "com1").string());
    ASSERT_GE(fd, 0);
    WriteAll(fd, "=====\rCR1\r");
    // Two prompts are expected, one for the wake-up and one for CR1. Stopping at the first could
    // leave the second to be read later and mistaken for an answer during the silence.
    const std::string answered =
        ReadUntil(fd, [](const std::string& s) { return Count(s, ">") == 2; });
    EXPECT_NE(answered.find("FACTORY defaults"), std::string::npos);
    WriteAll(fd, "Ts?\r=====\r");
    // Stops at the first byte, so an unwanted answer shows at once, while a passing run takes the
    // full 300 ms.
    EXPECT_EQ(ReadUntil(
                  fd, [](const std::string& s) { return !s.empty(); }, 300ms),
              "");
    close(fd);
    EXPECT_EQ(sim.Wait(true), 0);
}

TEST(SimProcess, OutputIsPacedAtTheLineRate) {
    TempDir dir;
    constexpr int kBaud = 1200;
    SimProcess sim(
        {"--prefix", dir.Path().string(), "--com", "1", "--baud", std::to_string(kBaud)});
    sim.ListeningLine();
    const int fd = OpenRaw((dir.Path() / "dosdevices" / "com1").string());
    ASSERT_GE(fd, 0);
    // Taken before the wake-up is written, so any delay in the test or the system only lengthens
    // the measured time and cannot break a lower bound.
    const auto start = Clock::now();
    WriteAll(fd, "=====\r");
    const std::string banner = ReadUntil(fd, EndsWithPrompt);
    const auto took = Clock::now() - start;
    close(fd);
    ASSERT_TRUE(EndsWithPrompt(banner));
    // A generous lower bound only: half the time the bytes need on the line.
    const auto lineTime =
        std::chrono::microseconds{static_cast<long long>(banner.size()) * 10'000'000 / kBaud};
    EXPECT_GE(took, lineTime / 2) << banner.size() << " bytes";
    EXPECT_EQ(sim.Wait(true), 0);
}

// The host sets another rate on the pseudo-terminal than the instrument runs at: what it reads is
// garbage with no prompt in it, until it sets the instrument's rate again.
TEST(SimProcess, AHostAtAnotherRateHearsGarbageWithoutAPromptUntilTheRatesMatch) {
    TempDir dir;
    SimProcess sim({"--prefix", dir.Path().string(), "--com", "3", "--baud", "9600"});
    sim.ListeningLine();
    const int fd = OpenRaw((dir.Path() / "dosdevices" / "com3").string());
    ASSERT_GE(fd, 0);
    // Reads the current settings and changes only the speeds, so the raw mode set by OpenRaw stays
    // in force.
    auto setRate = [fd](speed_t speed) {
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    };
    setRate(B115200);
    WriteAll(fd, "=====\r");
    // Garbled output has no prompt to wait for, so a byte count ends the reading instead.
    const std::string garbled = ReadUntil(fd, [](const std::string& s) { return s.size() >= 64; });
    ASSERT_GE(garbled.size(), 64u);
    EXPECT_EQ(garbled.find('>'), std::string::npos);
    EXPECT_EQ(garbled.find("BREAK"), std::string::npos);

    setRate(B9600);
    WriteAll(fd, "=====\r");
    // The rest of the garbled reply may still be waiting to be read, so the banner text is
    // required as well as a final prompt.
    const std::string clean = ReadUntil(fd, [](const std::string& s) {
        return s.find("BREAK received") != std::string::npos && EndsWithPrompt(s);
    });
    EXPECT_TRUE(EndsWithPrompt(clean)) << clean;
    close(fd);
    // The mismatch message goes to the simulator's console, not to the line, and is collected by
    // Wait; hence the order.
    ASSERT_EQ(sim.Wait(true), 0);
    EXPECT_NE(sim.Output().find("the host set 115200 baud on the line, the instrument runs at "
                                "9600: its output arrives garbled"),
              std::string::npos)
        << sim.Output();
}

TEST(SimProcess, OpensASerialDeviceGivenByPath) {
    // A pseudo-terminal pair stands in for the device; the test holds the far end.
    const int far = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    ASSERT_EQ(grantpt(far), 0);
    ASSERT_EQ(unlockpt(far), 0);
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied into
    // a string at once.
    const std::string device = ptsname(far);
    SimProcess sim({"--device", device, "--baud", "115200"});
    // With a device given by path no link is made, so the line ends after the path, without " as
    // ".
    EXPECT_EQ(sim.ListeningLine(), "adcp-sim listening on " + device);
    WriteAll(far, "=====\rTs?\r");
    const std::string reply =
        ReadUntil(far, [](const std::string& s) { return Count(s, ">") == 2; });
    // A terminal's usual translation would change CR to NL on input or add a CR on output; finding
    // exactly "\r\nTS = " needs both directions raw.
    EXPECT_NE(reply.find("\r\nTS = "), std::string::npos) << "CR passes untranslated both ways";
    EXPECT_EQ(sim.Wait(true), 0);
    // The master is closed only after the simulator has ended; closing it sooner would hang up the
    // line under it.
    close(far);
}

// The simulator sets its line as the program sets its own: a rate of the usual table that its
// old list lacked runs at that rate, not at a fallback of 9600.
TEST(SimProcess, RunsTheDeviceAtTheRateAsked) {
    for (const int baud : {9600, 460800, 4000000}) {
        SCOPED_TRACE(baud);
        const int far = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(far, 0);
        ASSERT_EQ(grantpt(far), 0);
        ASSERT_EQ(unlockpt(far), 0);
        const std::string device = ptsname(far);
        SimProcess sim({"--device", device, "--baud", std::to_string(baud)});
        EXPECT_EQ(sim.ListeningLine(), "adcp-sim listening on " + device);
        // Read after the listening line, by which time the simulator has to have set the rate on
        // its side. The two ends share one set of terminal settings, so the master shows it.
        EXPECT_EQ(LineRate(far), baud) << "a master's settings are its slave's";
        WriteAll(far, "=====\r");
        EXPECT_TRUE(EndsWithPrompt(ReadUntil(far, EndsWithPrompt)));
        EXPECT_EQ(sim.Wait(true), 0);
        close(far);
    }
}

// These runs end by themselves, so Wait sends no signal. The statuses differ by cause: 0 for help
// and version, 2 for an unknown option, 1 for a device that cannot be opened.
TEST(SimProcess, HelpAndBadOptions) {
    SimProcess help({"--help"});
    EXPECT_EQ(help.Wait(false), 0);
    EXPECT_NE(help.Output().find("--hangup-after"), std::string::npos);

    SimProcess version({"--version"});
    EXPECT_EQ(version.Wait(false), 0);
    // An exact match, and since the pipe also takes standard error, it shows that nothing else was
    // printed.
    EXPECT_EQ(version.Output(), "adcp-sim 1.0.0\n");

    SimProcess bad({"--bogus"});
    EXPECT_EQ(bad.Wait(false), 2);
    EXPECT_NE(bad.Output().find("adcp-sim: unknown option --bogus"), std::string::npos)
        << bad.Output();

    SimProcess missing({"--device", "/nonexistent/tty"});
    EXPECT_EQ(missing.Wait(false), 1);
    EXPECT_NE(missing.Output().find("/nonexistent/tty"), std::string::npos) << missing.Output();
}
