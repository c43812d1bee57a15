// The claim on a device apart from the line: the driver's low-latency flag through a seam that
// records every call (in a file, so that the guard process's calls are seen too), and a real
// pseudo-terminal, whose driver refuses the flag.

#include "DeviceAccess.h"
#include "Eventually.h"
#include "LineClaim.h"
#include "StandIn.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The fake driver: its flags, whether it refuses, and where it writes down each call.
int g_flags = 0;
int g_refusal = 0; // -errno that every call returns, 0 to take them
char g_record[512];

// Opens the file anew for each line, so the note is in the file when the call returns and a forked
// process appends to the same record. O_CREAT is needed because Calls() removes the file after
// reading it.
void Note(const char* text) {
    const int fd = ::open(g_record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, text, std::char_traits<char>::length(text));
        ::close(fd);
    }
}

// Notes the call before answering, so a refused read still shows in the record and leaves the
// caller's flags untouched.
int FakeGet(int, int& flags) {
    char text[32];
    std::snprintf(text, sizeof text, "get%s\n", g_refusal ? " refused" : "");
    Note(text);
    if (g_refusal)
        return g_refusal;
    flags = g_flags;
    return 0;
}

// In a forked process this changes only that process's copy of g_flags; the test can see such a
// call in the record alone.
int FakeSet(int, int flags) {
    char text[32];
    std::snprintf(text, sizeof text, "set %#x\n", static_cast<unsigned>(flags));
    Note(text);
    if (g_refusal)
        return g_refusal;
    g_flags = flags;
    return 0;
}

constexpr SerialFlagCalls kFake{FakeGet, FakeSet};

// Gives each test its own pseudo-terminal, lock directory and call record. The slave end stands
// for the serial line, and the master stays open so that the slave keeps its other end.
class LineClaimTest : public testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        // The slave can be opened only after the grant and the unlock.
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slavePath = ::ptsname(m_master);
        m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_slave, 0);
        m_lockDir = m_prefix.Dir() / "lock";
        fs::create_directories(m_lockDir);
        // Set before a test forks, so the child inherits the path in its copy of the buffer.
        std::snprintf(g_record, sizeof g_record, "%s", (m_prefix.Dir() / "calls").c_str());
    }
    void TearDown() override {
        ::close(m_slave);
        ::close(m_master);
    }
    // The fake driver is the default; the pseudo-terminal test passes the real one.
    LineClaim Claim(SerialFlagCalls calls = kFake) const {
        return LineClaim(m_lockDir.string(), LinkChain(m_slavePath), calls);
    }
    // Reading also empties the record, so each check covers just the calls since the previous one.
    // With no file the stream yields an empty string, which is how "no calls" looks.
    static std::string Calls() {
        std::ifstream in(g_record);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        fs::remove(g_record);
        return text;
    }

    TempPrefix m_prefix;
    fs::path m_lockDir;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Same format as FakeSet writes, so expected lines can be built from flag values.
std::string Hex(int flags) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(flags));
    return text;
}

} // namespace

// A claim sets the flag only if it was clear, and puts back only what it changed: 0x10000040 gets
// the low-latency bit on Hold and returns to 0x10000040 on Release, while a line that already had
// the bit sees one read and no write.
TEST_F(LineClaimTest, AsksForLowLatencyAndPutsThePreviousFlagsBackOnRelease) {
    constexpr int kOther = 0x10000040; // flags of the driver's own that must stay as they are
    const int low = LineClaim::kLowLatency;
    const struct {
        const char* name;
        int flags;
        int refusal;
        std::string onHold;
        std::string onRelease;
    } rows[] = {
        {"a USB adapter without it", kOther, 0, "get\nset " + Hex(kOther | low) + "\n",
         "get\nset " + Hex(kOther) + "\n"},
        {"already set by someone else: left on", kOther | low, 0, "get\n", ""},
        {"a driver that refuses: nothing changes", kOther, -ENOTTY, "get refused\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_flags = row.flags;
        g_refusal = row.refusal;
        {
            // The inner block ends the claim's life before the last two checks, so a second
            // release from the destructor would show up in the record.
            LineClaim claim = Claim();
            claim.Hold(m_slave);
            EXPECT_EQ(Calls(), row.onHold);
            claim.Guard();
            claim.Release();
            EXPECT_EQ(Calls(), row.onRelease) << "the guard does nothing after a release";
        }
        EXPECT_EQ(Calls(), "") << "released once";
        EXPECT_EQ(g_flags, row.flags) << "the driver's flags as they were";
    }
    // The refusal is a global and would otherwise carry over into a later test in the same
    // process.
    g_refusal = 0;
}

// Opening a FIFO can block until its other end is opened, so the claim has to recognise it and
// throw LineHeld instead of waiting.
TEST_F(LineClaimTest, AFifoAtTheNameLockRefusesTheLineAtOnceAndNamesIt) {
    const fs::path fifo = m_lockDir / LockFileName(m_slavePath);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    LineClaim claim = Claim();
    try {
        claim.TakeLocks();
        ADD_FAILURE() << "the line was claimed past a FIFO at its lock name";
    } catch (const LineHeld& held) {
        EXPECT_TRUE(held.unreadableLock);
        EXPECT_EQ(held.holder, fifo.string() + " (a FIFO, not a regular file)");
    }
    // The FIFO must survive the refused claim, and the count of one entry shows that it is alone
    // in the directory.
    EXPECT_TRUE(fs::is_fifo(fifo)) << "not another's to remove";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_lockDir), fs::directory_iterator()), 1)
        << "no lock of its own left behind";
}

TEST_F(LineClaimTest, TheGuardPutsTheFlagsBackWhenTheHolderIsKilled) {
    // Set before the fork: the child works on the values it inherits.
    g_flags = 0x40;
    g_refusal = 0;
    // The child writes one byte once locks, flags and guard are in place; killing it earlier would
    // test a claim that was only half made.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        LineClaim claim = Claim();
        claim.TakeLocks();
        claim.Hold(m_slave);
        claim.Guard();
        (void)!::write(ready[1], "x", 1);
        // The child never leaves this loop, so its claim's destructor does not run and only the
        // guard can clean up after SIGKILL.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Also empties the record, so the later check sees only what the guard does.
    EXPECT_EQ(Calls(), "get\nset " + Hex(0x40 | LineClaim::kLowLatency) + "\n");
    const std::string lock = (m_lockDir / LockFileName(m_slavePath)).string();
    EXPECT_TRUE(fs::exists(lock));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The lock's disappearance serves as the sign that the guard is done, which relies on the
    // flags being put back before the lock is removed.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(lock); })) << "the guard has finished";
    EXPECT_EQ(Calls(), "get\nset 0x40\n");
}

TEST_F(LineClaimTest, APseudoTerminalRefusesTheFlagAndKeepsItsSettings) {
    int flags = 0;
    // The driver's own call reports failure as a negative value, the same convention as g_refusal.
    EXPECT_LT(SerialFlagCalls::Driver().get(m_slave, flags), 0) << "no serial flags on a pty";
    termios before{};
    ASSERT_EQ(::tcgetattr(m_slave, &before), 0);
    {
        LineClaim claim = Claim(SerialFlagCalls::Driver());
        claim.TakeLocks();
        claim.Hold(m_slave);
        claim.Guard();
        // Both structures start zeroed, so padding that tcgetattr does not write cannot make
        // memcmp differ.
        termios held{};
        ASSERT_EQ(::tcgetattr(m_slave, &held), 0);
        EXPECT_EQ(std::memcmp(&held, &before, sizeof held), 0);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(m_slave, &after), 0);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    // The claim has ended with the block above, and its locks must have gone with it.
    EXPECT_TRUE(fs::is_empty(m_lockDir));
}
