// The claim on a device: the driver's low-latency flag through a seam that records every call (in
// a file, so that the guard process's calls are seen too), and a real pseudo-terminal, whose
// driver refuses the flag; then the lock files and the exclusive mode as opening the serial line
// takes them.

#include "DeviceAccess.h"
#include "Eventually.h"
#include "Exceptions.h"
#include "LineClaim.h"
#include "SerialLine.h"
#include "SerialLineFixture.h"
#include "SerialOpenError.h"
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
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The fake driver: its flags, whether it refuses, and where it writes down each call.
int g_flags = 0;
// Shared by all tests in the process, so each test that uses the fake sets it and the table test
// puts it back to 0.
int g_refusal = 0; // -errno that every call returns, 0 to take them
// SetUp fills in the path before any claim is made, so a process forked later has it in its own
// copy of memory.
char g_record[512];

// The file is opened anew for each note, so that after Calls has removed it the next note starts a
// fresh one. O_APPEND puts each line at the end even when two processes write.
void Note(const char* text) {
    const int fd = ::open(g_record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, text, std::char_traits<char>::length(text));
        ::close(fd);
    }
}

// A refusal is recorded as well, and leaves the caller's flags untouched.
int FakeGet(int, int& flags) {
    char text[32];
    std::snprintf(text, sizeof text, "get%s\n", g_refusal ? " refused" : "");
    Note(text);
    if (g_refusal)
        return g_refusal;
    flags = g_flags;
    return 0;
}

// The call is noted before the refusal is looked at, so a set that should not have been tried
// shows up in the record. In another process only that process's copy of g_flags changes, which is
// why the tests there go by the file.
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

// Gives each test a pseudo-terminal with both sides open, an empty lock folder and a record file
// of its own. The slave descriptor plays the part of the opened serial line.
class LineClaimTest : public testing::Test {
protected:
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slavePath = ::ptsname(m_master);
        // O_CLOEXEC keeps the descriptor out of programs started later, though a plain fork still
        // inherits it.
        m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_slave, 0);
        m_lockDir = m_prefix.Dir() / "lock";
        fs::create_directories(m_lockDir);
        std::snprintf(g_record, sizeof g_record, "%s", (m_prefix.Dir() / "calls").c_str());
    }
    void TearDown() override {
        ::close(m_slave);
        ::close(m_master);
    }
    // By default the claim talks to the fake driver; the test with the real one passes its calls
    // in.
    LineClaim Claim(SerialFlagCalls calls = kFake) const {
        return LineClaim(m_lockDir.string(), LinkChain(m_slavePath), calls);
    }
    // Returns what was recorded since the last call and removes the file, so each check sees only
    // its own stretch. No file, meaning no calls, gives an empty string.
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

// Formats as FakeSet does, so that expected and recorded lines can be compared as text: 0x40 gives
// "0x40".
std::string Hex(int flags) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(flags));
    return text;
}

} // namespace

TEST_F(LineClaimTest, AsksForLowLatencyAndPutsThePreviousFlagsBackOnRelease) {
    constexpr int kOther = 0x10000040; // flags of the driver's own that must stay as they are
    const int low = LineClaim::kLowLatency;
    // On release the flags are read again before the bit is taken out. Where the bit was on
    // beforehand the claim changed nothing, so release makes no call at all; the same holds after
    // a refusal.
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
            LineClaim claim = Claim();
            claim.Hold(m_slave);
            // Reading the record here also empties it, so the next check covers only Guard and
            // Release.
            EXPECT_EQ(Calls(), row.onHold);
            claim.Guard();
            claim.Release();
            EXPECT_EQ(Calls(), row.onRelease) << "the guard does nothing after a release";
        }
        // The claim has gone out of scope by now, and its destructor must not repeat the release.
        EXPECT_EQ(Calls(), "") << "released once";
        EXPECT_EQ(g_flags, row.flags) << "the driver's flags as they were";
    }
    g_refusal = 0;
}

// A FIFO without a writer would block a plain read of the lock, so the claim has to look at the
// kind of file before it reads.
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
    EXPECT_TRUE(fs::is_fifo(fifo)) << "not another's to remove";
    // Counts the folder's entries: the FIFO alone may remain, even if locks under other names were
    // taken before the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_lockDir), fs::directory_iterator()), 1)
        << "no lock of its own left behind";
}

TEST_F(LineClaimTest, TheGuardPutsTheFlagsBackWhenTheHolderIsKilled) {
    g_flags = 0x40;
    g_refusal = 0;
    // Through this pipe the child reports that the claim is complete, so the parent does not kill
    // it halfway.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        // The child never leaves this block, so no destructor runs, and whatever is put back after
        // the kill is the guard's work.
        LineClaim claim = Claim();
        claim.TakeLocks();
        claim.Hold(m_slave);
        claim.Guard();
        (void)!::write(ready[1], "x", 1);
        // pause returns after a handled signal, hence the loop.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child is ready. The parent closes its own write end first, as otherwise a
    // child that died early would leave it waiting instead of giving 0 bytes.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Calls(), "get\nset " + Hex(0x40 | LineClaim::kLowLatency) + "\n");
    const std::string lock = (m_lockDir / LockFileName(m_slavePath)).string();
    EXPECT_TRUE(fs::exists(lock));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The guard works in its own time after the death, so the test waits. The record is read only
    // once the lock is gone, since reading it removes it and could split the guard's two lines.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(lock); })) << "the guard has finished";
    EXPECT_EQ(Calls(), "get\nset 0x40\n");
}

TEST_F(LineClaimTest, APseudoTerminalRefusesTheFlagAndKeepsItsSettings) {
    int flags = 0;
    // Confirms the premise first: the real calls report a refusal as a negative number.
    EXPECT_LT(SerialFlagCalls::Driver().get(m_slave, flags), 0) << "no serial flags on a pty";
    termios before{};
    ASSERT_EQ(::tcgetattr(m_slave, &before), 0);
    {
        LineClaim claim = Claim(SerialFlagCalls::Driver());
        claim.TakeLocks();
        // A driver without the flag is no reason to fail; the claim goes on with its locks alone.
        claim.Hold(m_slave);
        claim.Guard();
        termios held{};
        ASSERT_EQ(::tcgetattr(m_slave, &held), 0);
        // The whole structure is compared byte by byte. All copies start out zeroed, so bytes that
        // tcgetattr leaves alone do not differ.
        EXPECT_EQ(std::memcmp(&held, &before, sizeof held), 0);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(m_slave, &after), 0);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    // The claim's destructor has removed the locks, with no explicit Release.
    EXPECT_TRUE(fs::is_empty(m_lockDir));
}

// The claim as the serial line makes it when it opens: UUCP lock files under every name of the
// device, flock and the exclusive mode, each refusal in the words the operator is shown.
class LineLockTest : public SerialLineTest {};

TEST_F(LineLockTest, ALineHeldElsewhereIsRefusedUntilReleased) {
    // The part that both refusals below share; only the description of the holder differs.
    const std::string held =
        "ie_Open - device already open\rCOM1 (" + m_slavePath + ") is held by ";
    const int holder = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file and not to the process, so this descriptor conflicts with the
    // line's own even within one process. It leaves no name behind, hence "another program" in the
    // message.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    SerialLine first;
    EXPECT_EQ(OpenError(first, 1, 9600), held + "another program: close it there, then try again.");
    EXPECT_FALSE(first.IsOpen());
    ::close(holder);

    // The same object opens after its failed attempt, so a refusal must leave nothing half taken.
    EXPECT_EQ(OpenError(first, 1, 9600), "opened");
    SerialLine second;
    EXPECT_EQ(OpenError(second, 1, 9600), held + "core_tests, process " +
                                              std::to_string(::getpid()) +
                                              ": close it there, then try again.")
        << "our own lock file names us";
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.NativeHandle(), -1);
    // The object that was refused gets the line as soon as the first has closed it.
    EXPECT_EQ(OpenError(second, 1, 9600), "opened");
}

TEST_F(LineLockTest, ALiveHoldersLockFileUnderAnyNameOfTheDeviceRefusesAndNamesIt) {
    LinkCom2ThroughById();
    // A live process that goes by this name; the lock's pid has to belong to something running, or
    // the lock would count as stale.
    const pid_t minicom = StandIn("minicom");
    const int32_t binaryPid = minicom;
    // The older form is the pid's four raw bytes in the machine's own byte order, not digits.
    const std::string binary(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid);
    const std::string pid = std::to_string(minicom);
    // Leading blanks, a plus sign and words after the number are all accepted. The kermit row
    // shows where the name comes from: the file says kermit, yet the message says minicom, the
    // name of the running process.
    const struct {
        const char* name;
        std::string file;
        std::string content;
    } rows[] = {
        {"device name, text form", Lock(m_slavePath), PidText(minicom)},
        {"device number, older binary form", NumberLock(), binary},
        {"device name, kermit's form", Lock(m_slavePath), "      " + pid + " kermit root\n"},
        {"device name, a plus sign", Lock(m_slavePath), "+" + pid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteLock(row.file, row.content);
        SerialLine line;
        EXPECT_EQ(OpenError(line, 2, 9600), "ie_Open - device already open\rCOM2 (" + m_slavePath +
                                                ") is held by minicom, process " + pid +
                                                ": close it there, then try again.");
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(Slurp(row.file), row.content) << "a live holder's lock is left alone";
        // Leaves each row with its own lock only, so no refusal can come from the row before.
        fs::remove(row.file);
    }
    Reap(minicom);
}

// Other tools name a lock for a path outside /dev by its last part alone: such a lock may be
// another device's, and is none of this line's business.
TEST_F(LineLockTest, ALockUnderTheLastPartOfANameOutsideDevIsAnotherDevices) {
    LinkCom2ThroughById();
    // The process is alive, so either file would refuse the line if it were taken for one of its
    // locks.
    const pid_t minicom = StandIn("minicom");
    const std::string theirs = PidText(minicom);
    WriteLock((m_lockDir / "LCK..com2").string(), theirs);
    WriteLock((m_lockDir / "LCK..usb-Adapter-if00").string(), theirs);
    SerialLine line;
    EXPECT_EQ(OpenError(line, 2, 9600), "opened");
    line.Close();
    // Checked after Close, so that neither opening nor closing has overwritten or removed the
    // other tool's files.
    EXPECT_EQ(Slurp((m_lockDir / "LCK..com2").string()), theirs);
    EXPECT_EQ(Slurp((m_lockDir / "LCK..usb-Adapter-if00").string()), theirs);
    Reap(minicom);
}

TEST_F(LineLockTest, ALockThatNamesNoProcessRefusesAndIsLeftForTheOperator) {
    // No content, no number, and 0, which kill would take as the caller's own process group and so
    // could never tell a dead holder.
    for (const char* content : {"", "not a pid\n", "0\n"}) {
        SCOPED_TRACE(content);
        WriteLock(Lock(m_slavePath), content);
        SerialLine line;
        EXPECT_EQ(OpenError(line, 1, 9600),
                  "ie_Open - device already open\rCOM1 (" + m_slavePath + ") is locked by " +
                      Lock(m_slavePath) +
                      ", which names no process: if no program uses the line, remove it, then "
                      "try again.");
        EXPECT_EQ(Slurp(Lock(m_slavePath)), content);
        fs::remove(Lock(m_slavePath));
    }
    // Locks that the attempt may already have taken under the device's other names are given back.
    EXPECT_TRUE(fs::is_empty(m_lockDir)) << "nothing of ours left behind";
}

TEST_F(LineLockTest, StaleLocksGoAndTheLineKeepsItsOwnUnderEveryNameWhileOpen) {
    LinkCom2ThroughById();
    const pid_t gone = StandIn("minicom");
    // Once the process has ended and been waited for, its pid names nobody, which makes both locks
    // stale.
    Reap(gone);
    WriteLock(Lock(m_slavePath), PidText(gone));
    WriteLock(NumberLock(), "      " + std::to_string(gone) + " kermit root\n");

    SerialLine line;
    ASSERT_EQ(OpenError(line, 2, 9600), "opened");
    const std::string ours = PidText(::getpid());
    EXPECT_EQ(Slurp(Lock(m_slavePath)), ours);
    EXPECT_EQ(Slurp(NumberLock()), ours);
    // Mode 0644: other accounts' programs must be able to read the pid, but only the owner may
    // change it.
    EXPECT_EQ(fs::status(Lock(m_slavePath)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_lockDir))
        ++files;
    // Two, although COM2 is reached through further links: names outside /dev get no lock of their
    // own.
    EXPECT_EQ(files, 2u) << "the device's name and number, no temporary file left behind";

    line.Close();
    EXPECT_TRUE(fs::is_empty(m_lockDir));
}

TEST_F(LineLockTest, ALockFolderThatCannotBeWrittenIsPassedOver) {
    // Set before Open, which is when the locks are made. A missing folder costs the lock files but
    // must not cost the line.
    SerialLine::SetLockDirectory((m_prefix.Dir() / "no-such-folder").string());
    SerialLine line;
    EXPECT_EQ(OpenError(line, 1, 9600), "opened");
    const std::string bytes("CR1\r", 4);
    EXPECT_EQ(line.Write(bytes.data(), bytes.size()).bytes, bytes.size());
    EXPECT_EQ(PeerReceived(bytes.size()), bytes);
}

// The exclusive mode only binds ordinary accounts: the other opener runs as nobody when the
// test runs as root, else as the test's own account.
class ExclusiveModeTest : public SerialLineTest {
protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        if (::geteuid() == 0) {
            // Without this, the other account could be turned away by the file mode, and that
            // error would hide the one the test looks for.
            ASSERT_EQ(::chmod(m_slavePath.c_str(), 0666), 0);
        }
    }
    // What an independent program gets when it opens the line: "opened" or the system's text.
    std::string OtherProgramOpens() const {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            // Groups and gid go first: after setuid the process no longer has the right to change
            // them.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(1);
            // O_NONBLOCK keeps the open from waiting for a carrier signal.
            const int fd = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const std::string out = fd >= 0 ? "opened" : std::strerror(errno);
            (void)!::write(pipeFds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string out;
        char buffer[128];
        ssize_t n;
        // Ends when the last write end is closed, so the parent has to close its own before
        // reading.
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        return out;
    }
};

TEST_F(ExclusiveModeTest, AnotherProgramIsRefusedWhileHeldAndLetInAfterClose) {
    SerialLine line;
    ASSERT_EQ(OpenError(line, 1, 9600), "opened");
    // flock does not stop a plain open, so EBUSY shows that the exclusive mode is on.
    EXPECT_EQ(OtherProgramOpens(), std::strerror(EBUSY));
    line.Close();
    EXPECT_EQ(OtherProgramOpens(), "opened") << "the peer still holds the line";
}

TEST_F(ExclusiveModeTest, AHolderThatDiesReleasesTheLineAndItsLockFiles) {
    // SIGKILL leaves the holder no chance to clean up, and the others end it by default, so in
    // each case something outside the holder has to do it.
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            // Opened in the child only: a descriptor in the parent would keep the line held after
            // the child's death.
            SerialLine line;
            try {
                line.Open(1, 9600);
            } catch (const EAPDException&) {
                ::_exit(1);
            }
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder opened the line";
        ::close(ready[0]);
        // The lock names the holder itself and not a helper process, so other tools see the right
        // pid.
        EXPECT_EQ(Slurp(Lock(m_slavePath)), PidText(holder));
        EXPECT_EQ(OtherProgramOpens(), std::strerror(EBUSY));

        ::kill(holder, signal);
        ::waitpid(holder, nullptr, 0);
        // The lock file and the exclusive mode need not go at the same moment, so each is waited
        // for on its own. The next signal's round needs both gone.
        EXPECT_TRUE(Eventually([&] { return !fs::exists(Lock(m_slavePath)); }));
        EXPECT_TRUE(Eventually([&] { return OtherProgramOpens() == "opened"; }));
    }
}
