/*
 * Checks how a device name is followed to the real device and what may keep a program from using
 * it: missing rights, lock files, other processes, or a device that is no serial line. The tests
 * build their own links, lock files and pseudo-terminals, and use child processes where another
 * account, session or dead PID is needed. FindLocks and LockFileNames take a list of names of the
 * kind LinkChain returns; InspectDevice gathers the facts from which PermissionFix and ChainText
 * make their texts, and LockStands judges the entries that FindLocks finds.
 */
#include "Background.h"
#include "DeviceAccess.h"
#include "Eventually.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Owns a folder for as long as the object lives. It cannot be copied, since the first of two
// owners to go would remove the folder under the other. The slash operator gives a string, ready
// for the functions under test; Path() gives the path for further filesystem calls.
class TempDir {
public:
    TempDir() { m_dir = MakeTempDir("vantrel-access"); }
    ~TempDir() {
        // A destructor that throws ends the program, so a failed removal is only noted in the
        // error code.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (m_dir / name).string(); }
    const fs::path& Path() const { return m_dir; }

private:
    fs::path m_dir;
};

// The stream is closed when the statement ends, so the bytes are complete on disk before the code
// under test reads them.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PID that no process has: a child's, once it has been reaped.
int DeadPid() {
    // An exited child keeps its PID as a zombie until waitpid collects it, so the wait is what
    // makes the number free. _exit skips the exit handlers and stream buffers that the child
    // inherited from the test program.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Runs `probe` in a child and returns what it gave.
std::string InChild(const std::function<std::string()>& probe) {
    // The probe's answer travels back through a pipe. A check that fails inside the child would be
    // lost with the child's memory, so a probe returns text and the parent compares it.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const std::string out = probe();
        (void)!write(pipeFds[1], out.data(), out.size());
        // The child must end here; returning would run the rest of the tests a second time.
        _exit(0);
    }
    // The parent's copy of the write end has to go first: while it is open, read never reports the
    // end of the data and the loop below would hang.
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // Collected only after the pipe is drained. A child with more output than the pipe can hold
    // blocks in write, and waiting for it first would leave both sides stuck.
    waitpid(child, nullptr, 0);
    return out;
}

// Runs `probe` in a child with the given identity and returns what it gave.
std::string AsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& probe) {
    return InChild([&] {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // The empty supplementary list drops root's own groups, which could otherwise grant
        // access. If a step fails, the answer is empty and matches none of the expected texts.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return std::string();
        return probe();
    });
}

} // namespace

// A name outside /dev gets no lock of its own: other tools would shorten it to its last part,
// which an unrelated device may share (LCK..com1 of another prefix). The device-number lock
// covers such names.
TEST(LockFileName, IsThePathBelowDevAndNothingElsewhere) {
    // The part below /dev/ is kept and its slashes become underscores: "/dev/pts/3" leaves "pts/3"
    // and gives "LCK..pts_3". A bare name counts as one below /dev, while a relative path with a
    // folder in it does not.
    const struct {
        const char* name;
        const char* device;
        const char* lock;
    } cases[] = {
        {"usual device", "/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"by-id link", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
         "LCK..serial_by-id_usb-FTDI_FT232R-if00-port0"},
        {"pseudo-terminal, as minicom names it", "/dev/pts/3", "LCK..pts_3"},
        {"link outside /dev", "/home/tech/by-id/usb-X", ""},
        {"a COM link", "/home/tech/.wine/dosdevices/com1", ""},
        {"relative path", "dosdevices/com1", ""},
        {"bare name", "ttyS0", "LCK..ttyS0"},
        {"trailing slash ignored", "/dev/ttyS1/", "LCK..ttyS1"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LockFileName(c.device), c.lock) << c.name;
    // The minor number is padded to at least three digits and never cut: 0 becomes 000, 1234 stays
    // as it is.
    EXPECT_EQ(DeviceLockFileName(188, 0), "LCK.188.000");
    EXPECT_EQ(DeviceLockFileName(136, 1234), "LCK.136.1234");
}

TEST(LockFileNames, EveryNameBelowDevOnceThenTheDeviceNumber) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir.Path() / "com1");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // Taken from the running system, so the expected name does not depend on fixed device numbers.
    const std::string number = DeviceLockFileName(major(st.st_rdev), minor(st.st_rdev));
    // The link com1 lies outside /dev and adds no name, but it leads to the same device, so the
    // number appears once, after the names.
    EXPECT_EQ(LockFileNames({(dir.Path() / "com1").string(), "/dev/null"}),
              (std::vector<std::string>{"LCK..null", number}));
    EXPECT_EQ(LockFileNames({"/dev/null", "/dev/null"}),
              (std::vector<std::string>{"LCK..null", number}));
    EXPECT_EQ(LockFileNames({(dir.Path() / "missing").string()}), std::vector<std::string>{})
        << "no device, no number";
}

TEST(ParseLockPid, ReadsTheLeadingNumberAsOtherLockersWriteItAndTheOlderBinaryForm) {
    // In little-endian order its bytes are 0xfb, 0x44, 0 and 0, which are not digits, so the four
    // bytes are taken as a binary number. The text "1234" is also four bytes long, but all digits,
    // and is read as text.
    const int32_t binaryPid = 17659;
    const std::string binary(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid);
    const int32_t negative = -5;
    // 0 means that no PID could be read. Signs are accepted only as a plus directly before the
    // digits, and a number too large for a PID gives 0 instead of a wrapped value.
    const struct {
        const char* name;
        std::string bytes;
        int pid;
    } cases[] = {
        {"text padded to ten with line end", "     17659\n", 17659},
        {"text without padding or line end", "17659", 17659},
        {"text with CR LF", "42\r\n", 42},
        {"kermit's form, name and user after the number", "      6091 kermit root\n", 6091},
        {"a plus sign", "+6091", 6091},
        {"a tab before", "\t6091\n", 6091},
        {"two numbers: the first", "12 34\n", 12},
        {"binary four bytes", binary, 17659},
        {"four digits are text, not binary", "1234", 1234},
        {"empty file", "", 0},
        {"zero", "         0\n", 0},
        {"not a number", "minicom\n", 0},
        {"a minus sign", "-6091\n", 0},
        {"a sign alone", "+ 6091\n", 0},
        {"beyond any PID", "99999999999\n", 0},
        {"negative binary", std::string(reinterpret_cast<const char*>(&negative), 4), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseLockPid(c.bytes), c.pid) << c.name;
}

TEST(LinkChain, FollowsEveryLinkToTheDevice) {
    TempDir dir;
    fs::create_directories(dir.Path() / "dosdevices");
    fs::create_directories(dir.Path() / "by-id");
    fs::create_symlink(dir / "by-id/usb-X", dir / "dosdevices/com1"); // absolute
    fs::create_symlink("../dev/ttyUSB0", dir / "by-id/usb-X");        // relative
    fs::create_directories(dir.Path() / "dev");
    WriteBytes(dir / "dev/ttyUSB0", "");
    fs::create_symlink("ttyUSB0", dir / "dev/plain");
    fs::create_symlink("/nonexistent/ttyUSB7", dir / "dosdevices/com2");
    // Two links that point at each other, so following them without remembering the names already
    // met would never end.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");

    // The folder's own links resolved: the temporary folder itself may lie behind one.
    const std::string real = fs::canonical(dir.Path()).string();
    // The absolute link keeps its target as written, in terms of dir. The relative
    // "../dev/ttyUSB0" is resolved from the folder of the link that holds it, by-id, and comes out
    // under the real path.
    EXPECT_EQ(LinkChain(dir / "dosdevices/com1"),
              (std::vector<std::string>{dir / "dosdevices/com1", dir / "by-id/usb-X",
                                        real + "/dev/ttyUSB0"}));
    EXPECT_EQ(LinkChain(dir / "dev/plain"),
              (std::vector<std::string>{dir / "dev/plain", real + "/dev/ttyUSB0"}));
    EXPECT_EQ(LinkChain(dir / "dosdevices/com2"),
              (std::vector<std::string>{dir / "dosdevices/com2", "/nonexistent/ttyUSB7"}))
        << "a dangling link ends with its target";
    // From loop-a to loop-b, whose target is loop-a again; that name was already visited, so the
    // chain stops at two entries.
    EXPECT_EQ(LinkChain(dir / "loop-a"),
              (std::vector<std::string>{dir / "loop-a", real + "/loop-b"}))
        << "a loop ends the chain";
    // A path that does not exist is still returned as the only entry, so the chain is not empty.
    EXPECT_EQ(LinkChain("/no/such/path"), std::vector<std::string>{"/no/such/path"});
}

TEST(InspectDevice, TellsWhetherTheDeviceIsThereAndASerialCandidate) {
    TempDir dir;
    WriteBytes(dir / "file", "");
    fs::create_symlink("/dev/null", dir / "com1");
    fs::create_symlink("/nonexistent/ttyUSB0", dir / "com2");
    fs::create_symlink("file", dir / "com3");

    // The null device serves as a character device that every account may open, so no permission
    // advice is due.
    const DeviceFacts chr = InspectDevice(dir / "com1");
    EXPECT_TRUE(chr.exists);
    EXPECT_TRUE(chr.isCharDevice);
    EXPECT_TRUE(chr.mayOpen);
    EXPECT_EQ(chr.device, "/dev/null");
    EXPECT_EQ(PermissionFix(chr), "") << "nothing to do when the account may open it";

    const DeviceFacts missing = InspectDevice(dir / "com2");
    // The link exists but its target does not: exists speaks of the target, and device still names
    // it, so a message can say what is missing.
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.isCharDevice);
    EXPECT_EQ(missing.device, "/nonexistent/ttyUSB0");
    EXPECT_EQ(ChainText(missing.chain), dir / "com2" + " -> /nonexistent/ttyUSB0");

    const DeviceFacts plain = InspectDevice(dir / "com3");
    EXPECT_TRUE(plain.exists);
    // Existing is not enough: a plain file at the end of the link is told apart by this flag.
    EXPECT_FALSE(plain.isCharDevice);
}

TEST(InspectDevice, NamesTheGroupAndTheFixForAnAccountThatMayNotOpen) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    // getgrnam's answer lives in storage that its next call reuses.
    const group* dialout = getgrnam("dialout");
    ASSERT_TRUE(dialout);
    const gid_t dialoutGid = dialout->gr_gid;
    const group* nogroup = getgrnam("nogroup");
    ASSERT_TRUE(nogroup);
    const gid_t nogroupGid = nogroup->gr_gid;
    TempDir dir;
    // Others may pass through the folder but not list it. Without this right the other account
    // would already fail at the folder, and the device's own mode would not be tested.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_exec);
    WriteBytes(dir / "dialout-device", "");
    ASSERT_EQ(chown((dir / "dialout-device").c_str(), 0, dialoutGid), 0);
    // Owner and group may open it, others may not, so membership of the group decides.
    ASSERT_EQ(chmod((dir / "dialout-device").c_str(), 0660), 0);
    WriteBytes(dir / "nogroup-device", "");
    ASSERT_EQ(chown((dir / "nogroup-device").c_str(), 0, nogroupGid), 0);
    ASSERT_EQ(chmod((dir / "nogroup-device").c_str(), 0660), 0);
    WriteBytes(dir / "root-only", "");
    ASSERT_EQ(chmod((dir / "root-only").c_str(), 0600), 0);

    // Returns a closure with its own copy of the path, to be run in the child after the change of
    // account. The answer joins access, group and advice with "|", so one comparison covers all
    // three.
    auto probe = [](const std::string& path) {
        return [path] {
            const DeviceFacts f = InspectDevice(path);
            return std::string(f.mayOpen ? "may open" : "may not open") + "|" + f.group + "|" +
                   PermissionFix(f);
        };
    };
    const uid_t nobody = 65534;
    // Four outcomes: an account outside the group is told to join it; a mode without group rights
    // brings no advice; an account that belongs to the group, but whose session lacks it, only has
    // to log in again; and a session with the group may open the device.
    EXPECT_EQ(AsAccount(nobody, nogroupGid, probe(dir / "dialout-device")),
              "may not open|dialout|sudo usermod -aG dialout $USER, then log in again");
    EXPECT_EQ(AsAccount(nobody, nogroupGid, probe(dir / "root-only")), "may not open|root|")
        << "no group helps when only the owner may open it";
    // nobody's own group is nogroup; a session started without it needs a new login only.
    EXPECT_EQ(AsAccount(nobody, dialoutGid, probe(dir / "nogroup-device")),
              "may not open|nogroup|log in again");
    EXPECT_EQ(AsAccount(nobody, nogroupGid, probe(dir / "nogroup-device")), "may open|nogroup|");
}

TEST(FindLocks, ReadsEveryNameOfTheChainAndTellsLiveFromStale) {
    TempDir locks;
    const std::vector<std::string> chain{"/home/tech/.wine/dosdevices/com1",
                                         "/dev/serial/by-id/usb-X", "/dev/ttyUSB0"};
    const int dead = DeadPid();
    // The test's own PID is certain to be alive; it has a fixed width of four bytes because it is
    // also written in the binary form below.
    const int32_t self = getpid();
    WriteBytes(locks / "LCK..com1", std::to_string(self) + "\n"); // another prefix's COM1
    WriteBytes(locks / "LCK..serial_by-id_usb-X",
               std::string(reinterpret_cast<const char*>(&self), 4));
    WriteBytes(locks / "LCK..ttyUSB0", "     " + std::to_string(dead) + "\n");
    WriteBytes(locks / "LCK..ttyS0", std::to_string(self) + "\n"); // another device

    const std::vector<LockInfo> found = FindLocks(chain, locks.Path().string());
    // The file for com1 is passed over because that name lies outside /dev, and the one for ttyS0
    // because the chain does not contain it. The results come in the order of the chain.
    ASSERT_EQ(found.size(), 2u) << "each lock file once, only for names of the chain";
    EXPECT_EQ(found[0].file, locks / "LCK..serial_by-id_usb-X");
    EXPECT_EQ(found[0].pid, self);
    EXPECT_TRUE(found[0].alive);
    // The live PID is the test's own, so this is the name of the test program and has to change
    // with it.
    EXPECT_EQ(found[0].process, "os_tests");
    EXPECT_EQ(found[1].file, locks / "LCK..ttyUSB0");
    EXPECT_EQ(found[1].pid, dead);
    EXPECT_FALSE(found[1].alive);
    EXPECT_EQ(found[1].process, "");

    EXPECT_TRUE(LockStands(found[0]));
    EXPECT_FALSE(LockStands(found[1])) << "its process is gone";
    // A missing lock folder counts as no locks and is not an error.
    EXPECT_TRUE(FindLocks(chain, locks / "missing-folder").empty());
}

TEST(FindLocks, WhatIsNoLockFileStandsNamedAndIsNeverWaitedOn) {
    TempDir locks;
    const std::vector<std::string> chain{"/dev/ttyA", "/dev/ttyB", "/dev/ttyC", "/dev/ttyD"};
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so a careless
    // open would hang the test. The second FIFO checks the same behind a link, and /dev/zero would
    // deliver bytes without end.
    ASSERT_EQ(::mkfifo((locks / "LCK..ttyA").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((locks / "fifo").c_str(), 0600), 0);
    fs::create_symlink(locks / "fifo", locks / "LCK..ttyB");
    fs::create_symlink("/dev/zero", locks / "LCK..ttyC");
    // Starts with a live PID but is far too long for a lock file. With a PID of 4242 the size is 4
    // + 1 + 1048576 = 1048581 bytes; nothing is parsed from it, so pid stays 0 below.
    WriteBytes(locks / "LCK..ttyD", std::to_string(getpid()) + "\n" + std::string(1 << 20, ' '));

    const std::vector<LockInfo> found = FindLocks(chain, locks.Path().string());
    const std::vector<std::pair<std::string, std::string>> expected{
        {"LCK..ttyA", "a FIFO, not a regular file"},
        {"LCK..ttyB", "a symbolic link, not a regular file"},
        {"LCK..ttyC", "a symbolic link, not a regular file"},
        {"LCK..ttyD", std::to_string((1 << 20) + std::to_string(getpid()).size() + 1) +
                          " bytes, more than the 4096 expected"}};
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].file, locks / expected[i].first);
        EXPECT_EQ(found[i].problem, expected[i].second) << expected[i].first;
        EXPECT_EQ(found[i].pid, 0) << expected[i].first;
        // A lock that could not be read has to be treated as held, since its owner may well be
        // using the device.
        EXPECT_TRUE(LockStands(found[i])) << expected[i].first;
    }
}

TEST(LockStands, ALiveHolderOrALockThatNamesNoProcess) {
    // Only a lock that names a process which is gone is disregarded; PID 0 says nothing about the
    // owner, so that lock stands although alive is false.
    EXPECT_TRUE(LockStands({"/run/lock/LCK..ttyUSB0", 4242, true, "minicom", ""}));
    EXPECT_TRUE(LockStands({"/run/lock/LCK..ttyUSB0", 0, false, "", ""}))
        << "a locker we cannot read";
    EXPECT_FALSE(LockStands({"/run/lock/LCK..ttyUSB0", 4242, false, "", ""}))
        << "its process is gone";
}

// A pseudo-terminal's slave is a line, though one that carries no break.
TEST(InspectDevice, OnlyATerminalDeviceCanBeASerialLine) {
    const PtyLine pty;
    TempDir dir;
    fs::create_symlink(pty.Path(), dir / "com1");
    // An empty notALine means that the device may be a serial line; otherwise it is the reason why
    // not. The pseudo-terminal flag is checked apart from it, because a pseudo-terminal is
    // accepted as a line.
    struct Row {
        const char* name;
        std::string path;
        std::string notALine;
        std::optional<bool> pseudoTerminal = false; // unset: either
    };
    std::vector<Row> rows = {
        {"a pseudo-terminal slave", pty.Path(), "", true},
        {"a link to one", dir / "com1", "", true},
        {"the null device", "/dev/null", "not a terminal device"},
        {"the zero device", "/dev/zero", "not a terminal device"},
        {"the random device", "/dev/urandom", "not a terminal device"},
        {"the controlling terminal's alias", "/dev/tty",
         "the controlling terminal of whichever program opens it, not a serial line"},
        {"the pseudo-terminal multiplexer", "/dev/ptmx",
         "the pseudo-terminal multiplexer, not a serial line"},
    };
    struct stat st {};
    // Consoles and built-in ports differ between machines and containers, so their rows are added
    // only where the device exists.
    if (fs::is_character_file("/dev/console"))
        rows.push_back({"the system console", "/dev/console",
                        "the system console, not a serial line",
                        std::nullopt}); // in a container, often a pseudo-terminal of the host's
    if (::stat("/dev/tty1", &st) == 0)
        rows.push_back({"a virtual console", "/dev/tty1", "a virtual console, not a serial line"});
    if (::stat("/dev/ttyS0", &st) == 0)
        rows.push_back({"a serial port of the machine", "/dev/ttyS0", ""});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DeviceFacts facts = InspectDevice(row.path);
        EXPECT_TRUE(facts.isCharDevice);
        EXPECT_EQ(facts.notALine, row.notALine);
        if (row.pseudoTerminal) {
            EXPECT_EQ(facts.pseudoTerminal, *row.pseudoTerminal);
        }
    }
    WriteBytes(dir / "file", "");
    // An empty reason alone does not make a serial line: the caller has to look at isCharDevice as
    // well.
    EXPECT_EQ(InspectDevice(dir / "file").notALine, "") << "said by isCharDevice";
}

TEST(InspectDevice, TheSessionsOwnTerminalIsNoInstrumentLine) {
    const PtyLine own;
    const PtyLine other;
    // Done in a child because setsid would detach the test program from its own session, and
    // because it fails for the leader of a process group, which a freshly forked child is not.
    const std::string said = InChild([&] {
        // A new session's leader takes the first terminal it opens as its controlling one.
        if (setsid() < 0 || open(own.Path().c_str(), O_RDWR) < 0)
            return std::string("no session");
        return InspectDevice(own.Path()).notALine + "|" + InspectDevice(other.Path()).notALine;
    });
    // Nothing follows the bar: the second pseudo-terminal, which does not control the session, is
    // still accepted.
    EXPECT_EQ(said, "this session's own terminal, not the instrument's line|");
}

TEST(DeviceUsers, EveryProcessThatHasTheDeviceOpenAndEachFlockHolder) {
    if (std::system("command -v flock >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs flock(1)";
    const PtyLine pty;
    TempDir dir;
    fs::create_symlink(pty.Path(), dir / "com1");
    EXPECT_TRUE(DeviceUsers(pty.Path()).empty()) << "the other end is no user of the device";
    EXPECT_TRUE(DeviceUsers(dir / "missing").empty());

    // Writes one line per user, such as "cat 4242" or "flock 4243 flock", so that whole lists can
    // be compared and a failure shows who was found.
    const auto names = [](const std::vector<DeviceUser>& users) {
        std::string text;
        for (const DeviceUser& user : users)
            text +=
                user.process + " " + std::to_string(user.pid) + (user.flock ? " flock" : "") + "\n";
        return text;
    };
    Background cat({"cat", pty.Path()});
    const std::string reader = "cat " + std::to_string(cat.Pid()) + "\n";
    // The program opens the device some time after it is started, so the list is asked for
    // repeatedly. Asking through the link also shows that names are resolved to the device first.
    EXPECT_TRUE(Eventually([&] { return names(DeviceUsers(dir / "com1")) == reader; }))
        << names(DeviceUsers(dir / "com1"));

    // Here flock opens and locks the device and then starts sleep, so two more processes appear,
    // and the PID known to the test is that of flock.
    Background holder({"flock", pty.Path(), "sleep", "600"});
    std::string users;
    EXPECT_TRUE(Eventually([&] {
        users = names(DeviceUsers(pty.Path()));
        return users.find("flock " + std::to_string(holder.Pid()) + " flock\n") !=
                   std::string::npos &&
               users.find("sleep ") != std::string::npos;
    })) << users;
    // The line ends directly after the PID, which also shows that a process that merely reads is
    // not marked as a lock holder.
    EXPECT_NE(users.find(reader), std::string::npos) << users;
    // flock(1) leaves its locked descriptor to the program it starts, which holds it too.
    const size_t sleeper = users.find("sleep ");
    // Takes the six characters before the end of the sleep line, which are " flock" when the mark
    // is there.
    EXPECT_EQ(users.substr(users.find('\n', sleeper) - 6, 6), " flock") << users;

    // The other end of a pseudo-terminal keeps the slave open, as the simulator does: it is the
    // instrument's side, not a program in the way.
    const PtyLine simulated;
    const StayingChild peer([&] { return open(simulated.Path().c_str(), O_RDWR | O_NOCTTY) >= 0; },
                            "open " + simulated.Path());
    EXPECT_EQ(names(DeviceUsers(simulated.Path())), "");
    // An ordinary reader on the same device is listed while the peer stays hidden, so the empty
    // answer above does not come from ignoring the device altogether.
    Background other({"cat", simulated.Path()});
    EXPECT_TRUE(Eventually([&] {
        return names(DeviceUsers(simulated.Path())) == "cat " + std::to_string(other.Pid()) + "\n";
    })) << names(DeviceUsers(simulated.Path()));

    // Another account sees no descriptor of ours, but the flock holder all the same.
    if (geteuid() == 0) {
        const std::string seen =
            AsAccount(65534, 65534, [&] { return names(DeviceUsers(pty.Path())); });
        // The lines for cat and sleep are gone, and only the process that took the lock remains.
        EXPECT_EQ(seen, "flock " + std::to_string(holder.Pid()) + " flock\n");
    }
}

TEST(AdapterDescription, MakerAndProductInAFewWords) {
    // The maker goes before the product unless the product's name already contains it. Without a
    // product the text is empty, even when another field is filled, as in the last row.
    const struct {
        const char* name;
        AdapterFacts facts;
        const char* text;
    } cases[] = {
        {"maker and product",
         {"FTDI", "FT232R USB UART", "A1", "FT232R USB UART"},
         "FTDI FT232R USB UART"},
        {"a maker already in the product's name is not said twice",
         {"Teledyne", "Teledyne RDI adapter", "", ""},
         "Teledyne RDI adapter"},
        {"product alone", {"", "USB-Serial Controller", "", ""}, "USB-Serial Controller"},
        {"no product: a built-in port", {"", "", "", "ttyS0"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdapterDescription(c.facts), c.text) << c.name;
}

TEST(DescribeAdapter, KnowsNoAdapterBehindAPseudoTerminalOrAMissingName) {
    // Opened by hand to have a real slave name to ask about. The slave is usable only after
    // grantpt and unlockpt, and the master stays open through the loop because the slave's name
    // goes away with it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname answers from storage that a later call may overwrite, so the name is copied into a
    // string. The other two names are a device that is not there and an empty one, and both must
    // give empty facts instead of an error.
    for (const std::string& device :
         {std::string(::ptsname(master)), std::string("/dev/ttyZZ9"), std::string()}) {
        SCOPED_TRACE(device);
        const AdapterFacts facts = DescribeAdapter(device);
        EXPECT_EQ(facts.maker, "");
        EXPECT_EQ(facts.product, "");
        EXPECT_EQ(AdapterDescription(facts), "");
    }
    ::close(master);
}
