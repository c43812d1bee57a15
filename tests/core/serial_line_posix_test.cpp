/*
 * Exercises opening, raw transfer, rate setting, locking and release of a serial line without any
 * hardware. Each fixture test opens a port number that a temporary prefix maps to a device, then
 * uses the master side of a pseudo-terminal to see or cause what happens on the wire. Refusals are
 * compared as whole messages through OpenError, which yields "opened" on success. The lock
 * directory is shared by all lines, so it is redirected before each test and put back afterwards.
 * Other processes play the rival programs, since locks and exclusive mode depend on who holds the
 * device.
 */
#include "DeviceAccess.h"
#include "Eventually.h"
#include "Exceptions.h"
#include "SerialLine.h"
#include "SerialOpenError.h"
#include "SerialRate.h"
#include "StandIn.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// COM1 of a throwaway prefix is the slave side of a pseudo-terminal whose master the test
// holds, as the instrument's end of the line.
class SerialLineTest : public testing::Test {
protected:
    // The slave cannot be opened until grantpt and unlockpt have run on the master, so they come
    // before any link to it. The master does not block, so a read with nothing waiting returns
    // instead of hanging the test.
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        // Copied into a string at once, because ptsname returns a static buffer that a later call
        // may overwrite.
        m_slavePath = ::ptsname(m_master);
        Link(1, m_slavePath);
        // Lock files go to a folder of the test's own, never the host's.
        m_lockDir = m_prefix.Dir() / "lock";
        // The folder has to exist: a line opens even without a usable lock folder, and the lock
        // tests would then find no files.
        fs::create_directories(m_lockDir);
        SerialLine::SetLockDirectory(m_lockDir.string());
    }
    // Calling HangUp again is harmless for tests that already hung up, as the descriptor is then
    // -1.
    void TearDown() override {
        HangUp();
        SerialLine::SetLockDirectory(DefaultLockDirectory());
    }
    std::string Lock(const std::string& name) const {
        return (m_lockDir / LockFileName(name)).string();
    }
    // The lock named by the device's number, which covers every name of it.
    std::string NumberLock() const {
        struct stat st {};
        ::stat(m_slavePath.c_str(), &st);
        // Uses st_rdev, the device the node stands for; st_dev would name the file system that
        // holds the node.
        return (m_lockDir / DeviceLockFileName(major(st.st_rdev), minor(st.st_rdev))).string();
    }
    // A file that cannot be opened reads as an empty string.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void WriteLock(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The usual text form of a lock file: the process id right-aligned in ten columns and a
    // newline, so 4321 becomes six blanks, the digits and the line end, 11 bytes in all.
    static std::string PidText(int pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", pid);
        return text;
    }

    // COM2 leads through a link of one's own, as a by-id link does, to the same line.
    void LinkCom2ThroughById() {
        const fs::path byId = m_prefix.Dir() / "by-id" / "usb-Adapter-if00";
        fs::create_directories(byId.parent_path());
        fs::create_symlink(m_slavePath, byId);
        Link(2, byId.string());
    }
    // The target need not exist, which the missing-device case relies on. Linking the same number
    // twice in one test throws, because create_symlink does not replace a link.
    void Link(int n, const std::string& target) {
        fs::create_directories(m_prefix.Dir() / "dosdevices");
        fs::create_symlink(target, m_prefix.Dir() / "dosdevices" / ("com" + std::to_string(n)));
    }
    // Closing the master is what the slave sees as a lost line. The descriptor is set to -1 so
    // that TearDown cannot close a number the system has since given to something else.
    void HangUp() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void PeerSend(const std::string& bytes) const {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Gathers pieces until the expected count is there, as one write may arrive in several reads.
    // On a timeout or error it returns what it has, so the caller's comparison fails instead of
    // hanging.
    std::string PeerReceived(size_t expected) const {
        std::string got;
        char buffer[256];
        while (got.size() < expected && Readable(m_master)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Waits for readiness, not for time: returns as soon as there is something to read.
    static bool Readable(std::intptr_t fd) {
        // The five seconds only bound a failure. A hang-up also counts as ready, so callers still
        // have to check what the read returns.
        pollfd p{static_cast<int>(fd), POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    }
    static std::string ReadFromLine(SerialLine& line, size_t expected) {
        std::string got;
        char buffer[256];
        while (got.size() < expected && Readable(line.NativeHandle())) {
            const SerialLine::Result r = line.Read(buffer, sizeof buffer);
            // No bytes covers both a line that would block and one that is lost; either way there
            // is nothing more to collect.
            if (r.bytes == 0)
                break;
            got.append(buffer, r.bytes);
        }
        return got;
    }

    TempPrefix m_prefix;
    fs::path m_lockDir;
    int m_master = -1;
    std::string m_slavePath;
};

} // namespace

TEST_F(SerialLineTest, ReadsWhatThePeerSentUnchangedAndWouldBlockWhenNothingWaits) {
    SerialLine line;
    line.Open(1, 9600);
    EXPECT_EQ(line.Device(), (m_prefix.Dir() / "dosdevices" / "com1").string());
    char buffer[64];
    // Read before the peer sends anything: an idle line has to be told apart from a lost one,
    // though both give zero bytes.
    const SerialLine::Result idle = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(idle.wouldBlock);
    EXPECT_FALSE(idle.lost);
    EXPECT_EQ(idle.bytes, 0u);

    // The length is given because the text holds a zero byte. The bytes are ones a terminal in its
    // default mode would act on: 0x03 raises an interrupt, 0x11 and 0x13 are flow control, and a
    // carriage return becomes a newline.
    const std::string reply("CR1\r\n>\x03\x11\x13\0\xff", 11); // no echo, no translation
    PeerSend(reply);
    EXPECT_EQ(ReadFromLine(line, reply.size()), reply);
    EXPECT_TRUE(line.Read(buffer, sizeof buffer).wouldBlock);
}

TEST_F(SerialLineTest, WritesReachThePeerUnchanged) {
    SerialLine line;
    line.Open(1, 115200);
    // With output processing left on, the newline would reach the peer as a carriage return and a
    // newline, and the comparison would fail.
    const std::string command("PS0\r\n\x11=====\r", 12);
    const SerialLine::Result sent = line.Write(command.data(), command.size());
    EXPECT_EQ(sent.bytes, command.size());
    EXPECT_FALSE(sent.wouldBlock);
    EXPECT_FALSE(sent.lost);
    EXPECT_EQ(PeerReceived(command.size()), command);
}

TEST_F(SerialLineTest, WriteWouldBlockWhenThePeerStopsReading) {
    SerialLine line;
    line.Open(1, 9600);
    const std::string block(1024, 'x');
    SerialLine::Result sent;
    size_t accepted = 0;
    // Nobody reads the master, so the buffers fill up. The limit of about 10 MB turns a line that
    // never blocks into a failure instead of an endless loop.
    for (int i = 0; i < 10000; ++i) {
        sent = line.Write(block.data(), block.size());
        if (sent.bytes == 0)
            break;
        // A write may take only part of a block, so the bytes accepted are counted, not the
        // blocks. As all of them are the same letter, the next write can start from the block's
        // beginning.
        accepted += sent.bytes;
    }
    EXPECT_TRUE(sent.wouldBlock);
    EXPECT_FALSE(sent.lost);
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(PeerReceived(accepted), std::string(accepted, 'x'));
}

TEST_F(SerialLineTest, AHungUpLineIsLostWithItsReason) {
    SerialLine line;
    line.Open(1, 9600);
    HangUp();
    char buffer[16];
    // Reading and writing are checked separately, since each has to report the loss and give a
    // reason by itself.
    const SerialLine::Result read = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(read.lost);
    EXPECT_FALSE(read.wouldBlock);
    EXPECT_FALSE(read.reason.empty());
    const SerialLine::Result written = line.Write("x", 1);
    EXPECT_TRUE(written.lost);
    EXPECT_FALSE(written.reason.empty());
    EXPECT_TRUE(line.IsOpen()) << "the owner decides when to close";
}

TEST_F(SerialLineTest, TheLineIsRawEightNoneOneWithoutFlowControlAtTheGivenRate) {
    // Every rate goes through the arbitrary-rate interface, which reads it back.
    for (const int baud : {9600, 115200, 1000000}) {
        SCOPED_TRACE(baud);
        // Declared inside the loop so that the line is closed before the next rate opens the same
        // port.
        SerialLine line;
        line.Open(1, baud);
        // A master's termios calls act on its slave.
        EXPECT_EQ(LineRate(m_master), baud);
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
        // CSIZE is a mask over several bits, so the masked value is compared with CS8 as a whole.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        // CLOCAL makes the line ignore the modem control signals, and CREAD turns the receiver on.
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
}

TEST_F(SerialLineTest, OpenFailuresNameThePortTheDeviceAndWhatToDo) {
    // Each link leads to a different refusal: a path that is missing, a device that is no
    // terminal, an alias for the controlling terminal and a plain file.
    Link(3, "/nonexistent/tty");
    Link(4, "/dev/null");
    Link(5, "/dev/tty");
    m_prefix.WriteFile("plain-file", "");
    Link(6, (m_prefix.Dir() / "plain-file").string());
    const std::string prefix = m_prefix.Dir().string();
    struct Row {
        const char* name;
        int comNumber;
        int baud;
        std::string error;
    };
    // A carriage return parts the headline from the advice. A port without a link falls back to
    // the ttyS device numbered one lower, so COM200 is /dev/ttyS199, and that row needs a host
    // without such a device.
    const Row rows[] = {
        {"link to a missing device", 3, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM3 is " + prefix +
             "/dosdevices/com3 -> /nonexistent/tty, which does not exist: check that the "
             "adapter is plugged in."},
        {"no link and no device", 200, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM200 is /dev/ttyS199, which does not "
         "exist: check that the adapter is plugged in and that " +
             prefix + "/dosdevices/com200 leads to it."},
        {"port number 0", 0, 9600,
         "ie_BadId - Specified comport doesn't exist\rThere is no COM0: ports are numbered from "
         "1 to 255."},
        {"port number beyond 255", 256, 9600,
         "ie_BadId - Specified comport doesn't exist\rThere is no COM256: ports are numbered "
         "from 1 to 255."},
        {"a file that is no device", 6, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM6 is " + prefix + "/dosdevices/com6 -> " +
             prefix + "/plain-file, which is not a serial device."},
        {"device that is no terminal", 4, 9600,
         "Cannot open COM4 (/dev/null): not a serial device\rCOM4 is " + prefix +
             "/dosdevices/com4 -> /dev/null, which is not a terminal device: link COM4 to a "
             "serial device such as /dev/ttyUSB0 with vantrel-setup --port DEVICE --com 4."},
        {"the controlling terminal's alias", 5, 9600,
         "Cannot open COM5 (/dev/tty): not a serial device\rCOM5 is " + prefix +
             "/dosdevices/com5 -> /dev/tty, which is the controlling terminal of whichever "
             "program opens it, not a serial line: link COM5 to a serial device such as "
             "/dev/ttyUSB0 with vantrel-setup --port DEVICE --com 5."},
        {"rate zero", 1, 0,
         "Unsupported baud rate 0\rCOM1 (" + m_slavePath +
             ") does not take 0 baud: choose a rate the adapter supports and set it with "
             "vantrel-setup --baud N."},
        {"negative rate", 1, -9600,
         "Unsupported baud rate -9600\rCOM1 (" + m_slavePath +
             ") does not take -9600 baud: choose a rate the adapter supports and set it with "
             "vantrel-setup --baud N."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialLine line;
        // A failed open has to leave the object as if it had never been opened, with no handle and
        // no device name.
        EXPECT_EQ(OpenError(line, row.comNumber, row.baud), row.error);
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(line.NativeHandle(), -1);
        EXPECT_EQ(line.Device(), "");
    }
    EXPECT_TRUE(fs::is_empty(m_lockDir)) << "no failed open left a lock file";
    SerialLine line;
    // The two rate rows get as far as the working device of COM1, so a lock or hold kept after
    // their failure would refuse this open.
    EXPECT_EQ(OpenError(line, 1, 9600), "opened") << "no failed open kept the device";
}

TEST_F(SerialLineTest, RatesOutsideTheTermiosTableAreSetExactly) {
    // A rate such as 12345 has no termios speed constant, so it cannot be set through the standard
    // speed calls.
    for (const int baud : {14400, 28800, 250000, 12345, 3000000}) {
        SCOPED_TRACE(baud);
        SerialLine line;
        ASSERT_EQ(OpenError(line, 1, baud), "opened");
        EXPECT_EQ(LineRate(m_master), baud) << "the pseudo-terminal takes any rate";
        const std::string bytes("PS0\r", 4);
        EXPECT_EQ(line.Write(bytes.data(), bytes.size()).bytes, bytes.size());
        EXPECT_EQ(PeerReceived(bytes.size()), bytes);
    }
}

// The tolerance is inclusive and taken from the rate asked for: 3 percent of 100000 is 3000, so
// 97000 passes and 96999 does not. A negative report is an error code, and asking for zero is
// refused even when zero comes back.
TEST(RateAccepted, TakesWhatTheDriverReportsWithinThreePercent) {
    const struct {
        const char* name;
        int asked;
        int reported;
        bool accepted;
    } cases[] = {
        {"exact, outside the table", 14400, 14400, true},
        {"exact, in the table", 115200, 115200, true},
        {"divisor rounding", 14400, 14406, true},
        {"three percent below", 100000, 97000, true},
        {"just beyond three percent", 100000, 96999, false},
        {"fell back to another rate", 3000000, 9600, false},
        {"refused outright", 14400, -EINVAL, false},
        {"nothing asked", 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateAccepted(c.asked, c.reported), c.accepted) << c.name;
}

TEST_F(SerialLineTest, ALineHeldElsewhereIsRefusedUntilReleased) {
    const std::string held =
        "ie_Open - device already open\rCOM1 (" + m_slavePath + ") is held by ";
    // Plays a program that takes flock on the device but writes no lock file, so the refusal can
    // only speak of another program. The lock belongs to this one open of the device, which is why
    // it conflicts even within the same process.
    const int holder = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    SerialLine first;
    EXPECT_EQ(OpenError(first, 1, 9600), held + "another program: close it there, then try again.");
    EXPECT_FALSE(first.IsOpen());
    ::close(holder);

    EXPECT_EQ(OpenError(first, 1, 9600), "opened");
    SerialLine second;
    // The message takes the holder's name from the running process, so this expectation depends on
    // the test program being called core_tests.
    EXPECT_EQ(OpenError(second, 1, 9600), held + "core_tests, process " +
                                              std::to_string(::getpid()) +
                                              ": close it there, then try again.")
        << "our own lock file names us";
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.NativeHandle(), -1);
    // The same object was refused a moment ago; a failed open must not stop a later one from
    // succeeding.
    EXPECT_EQ(OpenError(second, 1, 9600), "opened");
}

TEST_F(SerialLineTest, ALiveHoldersLockFileUnderAnyNameOfTheDeviceRefusesAndNamesIt) {
    LinkCom2ThroughById();
    // Has to keep running until Reap below, because the lock of a process that is gone counts as
    // stale and would not refuse the line.
    const pid_t minicom = StandIn("minicom");
    const int32_t binaryPid = minicom;
    // The older form holds the process id as four raw bytes in the machine's own order, not as
    // digits.
    const std::string binary(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid);
    const std::string pid = std::to_string(minicom);
    // The reader of these files has to cope with leading blanks, a plus sign, words after the
    // number and a missing newline.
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
        // Opened through COM2, whose links lead to the device in two steps, so a lock is found
        // only if the links are followed to the end. The message names the device reached.
        EXPECT_EQ(OpenError(line, 2, 9600), "ie_Open - device already open\rCOM2 (" + m_slavePath +
                                                ") is held by minicom, process " + pid +
                                                ": close it there, then try again.");
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(Slurp(row.file), row.content) << "a live holder's lock is left alone";
        // Removed so that the next row is refused because of its own file alone.
        fs::remove(row.file);
    }
    Reap(minicom);
}

// Other tools name a lock for a path outside /dev by its last part alone: such a lock may be
// another device's, and is none of this line's business.
TEST_F(SerialLineTest, ALockUnderTheLastPartOfANameOutsideDevIsAnotherDevices) {
    LinkCom2ThroughById();
    const pid_t minicom = StandIn("minicom");
    const std::string theirs = PidText(minicom);
    // Both files name a live process, so the open below would be refused if either were taken for
    // this line's lock.
    WriteLock((m_lockDir / "LCK..com2").string(), theirs);
    WriteLock((m_lockDir / "LCK..usb-Adapter-if00").string(), theirs);
    SerialLine line;
    EXPECT_EQ(OpenError(line, 2, 9600), "opened");
    line.Close();
    EXPECT_EQ(Slurp((m_lockDir / "LCK..com2").string()), theirs);
    EXPECT_EQ(Slurp((m_lockDir / "LCK..usb-Adapter-if00").string()), theirs);
    Reap(minicom);
}

TEST_F(SerialLineTest, ALockThatNamesNoProcessRefusesAndIsLeftForTheOperator) {
    // Zero is no usable holder: kill takes it to mean the caller's own process group, so a check
    // for life would wrongly succeed.
    for (const char* content : {"", "not a pid\n", "0\n"}) {
        SCOPED_TRACE(content);
        WriteLock(Lock(m_slavePath), content);
        SerialLine line;
        EXPECT_EQ(OpenError(line, 1, 9600),
                  "ie_Open - device already open\rCOM1 (" + m_slavePath + ") is locked by " +
                      Lock(m_slavePath) +
                      ", which names no process: if no program uses the line, remove it, then "
                      "try again.");
        // Unlike the lock of a dead process, this one cannot be judged stale, so it has to survive
        // the refusal unchanged.
        EXPECT_EQ(Slurp(Lock(m_slavePath)), content);
        fs::remove(Lock(m_slavePath));
    }
    EXPECT_TRUE(fs::is_empty(m_lockDir)) << "nothing of ours left behind";
}

TEST_F(SerialLineTest, StaleLocksGoAndTheLineKeepsItsOwnUnderEveryNameWhileOpen) {
    LinkCom2ThroughById();
    const pid_t gone = StandIn("minicom");
    // Reaping comes first, because an ended child that has not been waited for still has its
    // process id and would look alive.
    Reap(gone);
    // Both names of the device get a stale lock, in two different forms, so each has to be
    // recognised and replaced.
    WriteLock(Lock(m_slavePath), PidText(gone));
    WriteLock(NumberLock(), "      " + std::to_string(gone) + " kermit root\n");

    SerialLine line;
    ASSERT_EQ(OpenError(line, 2, 9600), "opened");
    const std::string ours = PidText(::getpid());
    EXPECT_EQ(Slurp(Lock(m_slavePath)), ours);
    EXPECT_EQ(Slurp(NumberLock()), ours);
    // Mode 0644: other accounts have to be able to read which process holds the line.
    EXPECT_EQ(fs::status(Lock(m_slavePath)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_lockDir))
        ++files;
    EXPECT_EQ(files, 2u) << "the device's name and number, no temporary file left behind";

    line.Close();
    EXPECT_TRUE(fs::is_empty(m_lockDir));
}

TEST_F(SerialLineTest, ALockFolderThatCannotBeWrittenIsPassedOver) {
    // The folder is not created, so no lock file can be written. The line still has to open and
    // carry data.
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
            // The child gives up root, and the device's usual mode would then refuse it for lack
            // of permission, hiding the busy error the tests look for.
            ASSERT_EQ(::chmod(m_slavePath.c_str(), 0666), 0);
        }
    }
    // What an independent program gets when it opens the line: "opened" or the system's text.
    std::string OtherProgramOpens() const {
        // The open runs in a child process, and the pipe brings its outcome back as text.
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            // Groups go before the user, because a process that has given up root may no longer
            // change them. If a step fails, the child leaves without writing, and the empty result
            // matches none of the expected texts.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(1);
            const int fd = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const std::string out = fd >= 0 ? "opened" : std::strerror(errno);
            (void)!::write(pipeFds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string out;
        char buffer[128];
        ssize_t n;
        // Ends when the child exits and its end of the pipe closes. The parent has to close its
        // own writing end first, or this read would wait forever.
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
    // The child takes no notice of lock files, so this refusal comes from the device's exclusive
    // mode.
    EXPECT_EQ(OtherProgramOpens(), std::strerror(EBUSY));
    line.Close();
    EXPECT_EQ(OtherProgramOpens(), "opened") << "the peer still holds the line";
}

TEST_F(ExclusiveModeTest, AHolderThatDiesReleasesTheLineAndItsLockFiles) {
    // SIGKILL cannot be caught, so in that round the dying process gets no chance to remove its
    // own lock file.
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            SerialLine line;
            try {
                line.Open(1, 9600);
            } catch (const EAPDException&) {
                ::_exit(1);
            }
            (void)!::write(ready[1], "x", 1);
            // Keeps the line open until the signal ends the process; pause can return after a
            // handled signal, hence the loop.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        // Waits until the line is open, so the signal cannot arrive too early. If the open fails,
        // the child exits, the pipe closes and this read returns 0 instead of hanging.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder opened the line";
        ::close(ready[0]);
        EXPECT_EQ(Slurp(Lock(m_slavePath)), PidText(holder));
        EXPECT_EQ(OtherProgramOpens(), std::strerror(EBUSY));

        ::kill(holder, signal);
        ::waitpid(holder, nullptr, 0);
        // Polled, because the lock file may still be there for a moment after the holder has been
        // waited for.
        EXPECT_TRUE(Eventually([&] { return !fs::exists(Lock(m_slavePath)); }));
        EXPECT_TRUE(Eventually([&] { return OtherProgramOpens() == "opened"; }));
    }
}
