// vantrel-setup --find-rate: the search on a scripted line and a manual clock, then on real
// lines: the simulator at another rate on its own pseudo-terminal (it garbles what it sends at a
// rate that is not its own), a silent line, a held line, a network port.
#include "DeviceAccess.h"
#include "Eventually.h"
#include "RateProbe.h"
#include "RateSearch.h"
#include "SerialLine.h"
#include "SerialRate.h"
#include "SetupTestSupport.h"
#include "TempPrefix.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(RateSearch, ACleanPromptIsAPromptAfterPrintableText) {
    const struct {
        const char* name;
        std::string heard;
        bool clean;
    } rows[] = {
        {"banner and prompt",
         "\r\n\r\nBREAK received, ADCP awake.\r\nType a command and press Enter.\r\n>", true},
        {"echo then prompt", "=====\r\n>", true},
        {"a lone prompt", ">", false},
        {"line ends only", "\r\n\r\n>", false},
        {"garbage before it", std::string("\x80\xf8\0>", 4), false},
        {"a NUL in the text", std::string("ab\0c>", 5), false},
        {"text, no prompt", "ADCP awake.", false},
        {"nothing", "", false},
        {"garbage after the prompt does not matter", "ok>\xff\xfe", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CleanPrompt(row.heard), row.clean);
    }
    EXPECT_EQ(HeardText(""), "nothing");
    EXPECT_EQ(HeardText(std::string("a\r\n\x80\0", 5)), "\"a\\r\\n\\x80\\x00\"");
    EXPECT_EQ(HeardText(std::string(100, 'x')), "\"" + std::string(60, 'x') + "... (100 bytes)\"");
}

// A line whose instrument runs at one rate: at any other it answers a wake-up with garbage.
class ScriptedLine final : public ProbeLine {
public:
    ScriptedLine(ManualClock& clock, std::optional<int> instrumentRate)
        : m_clock(clock), m_instrumentRate(instrumentRate) {}
    bool SetRate(int baud) override {
        m_rate = baud;
        return !refused.count(baud);
    }
    void Drain() override { m_pending.clear(); }
    void Wake() override {
        woken.push_back(m_rate);
        m_clock.Advance(330ms); // a break's length
        if (!m_instrumentRate)
            return;
        m_pending = m_rate == *m_instrumentRate ? "\r\nBREAK received, ADCP awake.\r\n>"
                                                : std::string("\x80\xf8\0\x7e\xe0\x13", 6);
    }
    std::string ReadFor(std::chrono::milliseconds wait) override {
        if (m_pending.empty()) {
            m_clock.Advance(wait);
            return {};
        }
        m_clock.Advance(5ms);
        // In two pieces: a prompt is looked for across reads.
        const std::string piece = m_pending.substr(0, (m_pending.size() + 1) / 2);
        m_pending.erase(0, piece.size());
        return piece;
    }
    std::map<int, bool> refused;
    std::vector<int> woken;

private:
    ManualClock& m_clock;
    std::optional<int> m_instrumentRate;
    int m_rate = 0;
    std::string m_pending;
};

TEST(RateSearch, TriesTheRatesInOrderUntilTheFirstCleanPrompt) {
    ManualClock clock;
    ScriptedLine line(clock, 19200);
    line.refused[9600] = true;
    std::vector<RateTry> told;
    const auto found = FindRate(line, clock, kInstrumentRates, kTiming,
                                [&](const RateTry& t) { told.push_back(t); });
    ASSERT_EQ(found, std::optional<int>(19200));
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].rate, 115200);
    EXPECT_FALSE(told[0].prompt);
    EXPECT_EQ(told[0].heard.size(), 6u) << "garbage, all of it told";
    EXPECT_EQ(told[1].rate, 9600);
    EXPECT_FALSE(told[1].taken) << "a rate the adapter refuses is passed over";
    EXPECT_TRUE(told[2].prompt);
    EXPECT_TRUE(told[2].heard.ends_with("ADCP awake.\r\n>"));
    EXPECT_EQ(line.woken, (std::vector<int>{115200, 19200}));
}

TEST(RateSearch, ASilentLineIsGivenUpWithinThirtySeconds) {
    ManualClock clock;
    ScriptedLine line(clock, std::nullopt);
    const auto start = clock.Now();
    std::vector<int> tried;
    EXPECT_FALSE(FindRate(line, clock, kInstrumentRates, kTiming,
                          [&](const RateTry& t) { tried.push_back(t.rate); }));
    EXPECT_EQ(tried, std::vector<int>(kInstrumentRates.begin(), kInstrumentRates.end()));
    EXPECT_LE(clock.Now() - start, 30s);
    EXPECT_GE(clock.Now() - start, 8 * kTiming.window) << "each rate listened to in full";
}

TEST(RateSearch, GarbageEndsTheListeningAfterAPause) {
    ManualClock clock;
    ScriptedLine line(clock, 9600);
    line.SetRate(115200);
    line.Wake();
    const auto start = clock.Now();
    EXPECT_EQ(Listen(line, clock, kTiming).size(), 6u);
    EXPECT_LT(clock.Now() - start, kTiming.window) << "no need to wait out the window";
}

// A throwaway prefix with a stored set-up for `device`, woken by text (a break cannot travel
// on a pseudo-terminal).
void WriteSetup(const TestDir& dir, const std::string& device, bool softwareBreak = true) {
    PortSettings s;
    s.prefix = dir / "p";
    s.device = device;
    s.byIdDir = "/nonexistent";
    s.baud = 115200;
    s.softwareBreak = softwareBreak;
    s.output = dir / "ADCP";
    WritePortSettings(s);
}

std::string StoredRate(const TestDir& dir) {
    const std::string reg = ReadFile(dir / "p/user.reg");
    const size_t at = reg.find("\"ADCP Baud Rate\"=\"");
    return at == std::string::npos ? std::string()
                                   : reg.substr(at + 18, reg.find('"', at + 18) - at - 18);
}

// The line's own settings, as another program would find them.
struct LineState {
    tcflag_t iflag, oflag, cflag, lflag;
    speed_t speed;
    bool operator==(const LineState&) const = default;
};
LineState StateOf(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetospeed(&t)};
}

// As a user runs it: the simulator at 9600 on its own pseudo-terminal behind COM1, the settings
// at 115200. At 115200 the simulator's answer arrives garbled; 9600 gives the prompt, and is
// stored. The line is left as it was found.
TEST(FindRate, FindsTheSimulatorsRateAndStoresIt) {
    TestDir dir;
    WriteSetup(dir, AnyLine());
    const std::string link = dir / "p/dosdevices/com1";
    Background sim({ADCP_SIM_EXE, "--baud", "9600", "--prefix", dir / "p", "--com", "1"});
    ASSERT_TRUE(Eventually([&] {
        std::error_code ec;
        const std::string target = fs::read_symlink(link, ec).string();
        return !ec && target != AnyLine();
    }));
    const std::string device = fs::read_symlink(link).string();
    const int watch = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    termios t{};
    tcgetattr(watch, &t);
    cfsetspeed(&t, B4800);
    t.c_lflag |= ICANON | ECHO;
    tcsetattr(watch, TCSANOW, &t);
    const LineState before = StateOf(watch);

    const RunResult r = RunProgram({VANTREL_SETUP_EXE, "--find-rate", "--prefix", dir / "p"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Looking for the instrument's rate on COM1 (" + device +
                         "), waking it with the text \"=====\" at each rate:\n115200 baud: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" bytes, no prompt: \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n9600 baud: a prompt: \""), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("found: 9600 baud\nwritten: " + dir / "p" + "/user.reg (ADCP Baud Rate 9600)\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(StoredRate(dir), "9600");
    EXPECT_TRUE(StateOf(watch) == before) << "the line's settings given back";
    close(watch);

    // Named by the COM link itself, the port stored is the device the link leads to.
    const RunResult again =
        RunProgram({VANTREL_SETUP_EXE, "--find-rate", "--port", link, "--prefix", dir / "p"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(fs::read_symlink(link).string(), device);
}

// Run as root on an account's prefix that the account made a link to a prefix of root's: the port
// stored there is not opened; with the device named, root's settings are not read through the
// link (the account's default wake-up is used, not root's break), and the rate found is written as
// the account would write it, so root's prefix is left as it was.
TEST(FindRate, AsRootOnAnAccountsPrefixItsStoredPortIsNotOpenedAndTheRateGoesWhereItMayWrite) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run on another account's prefix";
    TestAccount account;
    TestDir dir;
    WriteSetup(dir, AnyLine(), false);
    ASSERT_EQ(chmod((dir / "p").c_str(), 0700), 0);
    const std::string link = dir / "p/dosdevices/com1";
    Background sim({ADCP_SIM_EXE, "--baud", "9600", "--prefix", dir / "p", "--com", "1"});
    std::string device;
    ASSERT_TRUE(Eventually([&] {
        std::error_code ec;
        device = fs::read_symlink(link, ec).string();
        return !ec && device != AnyLine();
    }));
    const std::string home = dir / "home";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), account.uid, account.gid), 0);
    fs::create_symlink(dir / "p", home + "/.wine");
    ASSERT_EQ(lchown((home + "/.wine").c_str(), account.uid, account.gid), 0);

    const RunResult stored =
        RunProgram({VANTREL_SETUP_EXE, "--find-rate", "--prefix", home + "/.wine"});
    EXPECT_EQ(stored.status, 1) << stored.out << stored.err;
    EXPECT_NE(stored.err.find("run as root on an account's prefix, --find-rate opens no port "
                              "stored there by the prefix's owner (vt-"),
              std::string::npos)
        << stored.err;
    EXPECT_NE(stored.err.find("--find-rate --port DEVICE"), std::string::npos) << stored.err;
    EXPECT_EQ(stored.out.find("Looking for"), std::string::npos) << "the line left alone";

    const RunResult named = RunProgram(
        {VANTREL_SETUP_EXE, "--find-rate", "--port", device, "--prefix", home + "/.wine"});
    EXPECT_EQ(named.status, 1) << named.out << named.err;
    EXPECT_NE(named.out.find("waking it with the text"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("9600 baud: a prompt"), std::string::npos) << named.out;
    EXPECT_NE(named.err.find("Permission denied"), std::string::npos) << named.err;
    EXPECT_EQ(named.out.find("written:"), std::string::npos) << named.out;
    EXPECT_EQ(StoredRate(dir), "115200") << "root's prefix left as it was";
}

// The wake-up stored in an account's prefix is read as that account and used.
TEST(FindRate, AsRootTheAccountsStoredWakeUpIsUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run on another account's prefix";
    TestAccount account;
    TestDir dir;
    const PtyLine line;
    const std::string home = dir / "home";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), account.uid, account.gid), 0);
    for (const bool software : {false, true}) {
        SCOPED_TRACE(software ? "software" : "hardware");
        PortSettings settings;
        settings.prefix = home + "/.wine";
        settings.device = line.Path();
        settings.softwareBreak = software;
        WritePortSettings(settings);
        FindRateOptions options;
        options.prefix = home + "/.wine";
        options.device = line.Path();
        options.timing = {20ms, 10ms};
        std::vector<std::string> printed;
        FindInstrumentRate(options, [&](const std::string& l) { printed.push_back(l); });
        ASSERT_FALSE(printed.empty());
        EXPECT_NE(printed[0].find(software ? "the text \"=====\"" : "a break"), std::string::npos)
            << printed[0];
    }
}

// Nobody answers: each rate is tried and told, nothing is stored, and the line is given back.
// Short listening keeps the test quick; the real timing's bound is the test above with the
// manual clock.
TEST(FindRate, ASilentLineNamesEachRateAndStoresNothing) {
    TestDir dir;
    const PtyLine line;
    WriteSetup(dir, line.Path());
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", (dir / "p").c_str(), 1);
    const int watch = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    const LineState before = StateOf(watch);
    const std::string reg = ReadFile(dir / "p/user.reg");

    FindRateOptions options;
    options.prefix = dir / "p";
    options.timing = {60ms, 30ms};
    std::vector<std::string> printed;
    const FindRateOutcome outcome =
        FindInstrumentRate(options, [&](const std::string& l) { printed.push_back(l); });
    EXPECT_FALSE(outcome.rate);
    ASSERT_EQ(printed.size(), 1 + kInstrumentRates.size());
    for (size_t k = 0; k < kInstrumentRates.size(); ++k)
        EXPECT_EQ(printed[k + 1], std::to_string(kInstrumentRates[k]) + " baud: nothing");
    EXPECT_EQ(NoRateText(outcome),
              "no rate gave a prompt on COM1 (" + line.Path() +
                  "): nothing came at any rate. Check the instrument's power and cable, that "
                  "this is its port, and its wake-up (now the text \"=====\"; vantrel-setup "
                  "--break hardware changes it)");
    EXPECT_EQ(ReadFile(dir / "p/user.reg"), reg);
    EXPECT_TRUE(StateOf(watch) == before);
    close(watch);
}

TEST(FindRate, AHeldLineIsRefusedNamingItsHolder) {
    TestDir dir;
    const PtyLine line;
    WriteSetup(dir, line.Path());
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", (dir / "p").c_str(), 1);
    const std::string lockDirectory = SerialLine::LockDirectory();
    SerialLine::SetLockDirectory(dir / "locks");
    const StayingChild holder([] { return true; }, "stay");
    WriteFile(dir / ("locks/" + LockFileName(line.Path())),
              "  " + std::to_string(holder.Pid()) + "\n");
    FindRateOptions options;
    options.prefix = dir / "p";
    options.timing = {60ms, 30ms};
    std::string error;
    try {
        FindInstrumentRate(options, [](const std::string&) {});
    } catch (const SetupError& e) {
        error = e.what();
    }
    SerialLine::SetLockDirectory(lockDirectory);
    EXPECT_EQ(error, "COM1 (" + line.Path() + ") is held by setup_tests, process " +
                         std::to_string(holder.Pid()) + ": close it there, then try again.");
}

TEST(FindRate, ANetworkPortIsRefusedWithItsReason) {
    TestDir dir;
    WriteSetup(dir, AnyLine());
    const RunResult r = RunProgram({VANTREL_SETUP_EXE, "--find-rate", "--port",
                                    "rfc2217://192.0.2.1:4001", "--prefix", dir / "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantrel-setup: rfc2217://192.0.2.1:4001 is a network serial port: "
                     "--find-rate sets the rate of a serial device of this computer only; set "
                     "the rate on the serial server, or run --find-rate there with the device "
                     "itself\n");
}

} // namespace
