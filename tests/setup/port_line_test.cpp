// What vantrel-setup says of the line itself: which devices it takes as a port, who else has the
// line, and whether Wine runs in the prefix, whatever temporary folder it was started with.

#include "Eventually.h"
#include "PortSetup.h"
#include "SerialLine.h"
#include "SetupReport.h"
#include "SetupTestSupport.h"
#include "TempPrefix.h"
#include "WineServer.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace {

// Counts newline characters, not lines of text: "a\nb" gives 1 and "" gives 0. A refusal that
// counts as 1 therefore has exactly one line break.
int LineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Ends each entry with a newline, so {"a", "b"} becomes "a\nb\n" and an empty list becomes "". The
// tests lean on both: a search for text that closes with "\n" proves that an entry ends there, and
// a comparison with "" proves that nothing was reported.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// InspectSetup is handed the lock folder alone and learns the prefix from WINEPREFIX, so the
// variable has to be set around the call. SavedEnv is made before setenv, while the variable still
// has its earlier value.
SetupReport Inspect(const std::string& prefix, const std::string& lockDir) {
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    return InspectSetup(lockDir);
}

// A sound set-up whose COM1 leads to `device`.
void WriteSetup(const TestDir& dir, const std::string& device) {
    // The good set-up comes first because it brings a com1 of its own. That link has to go before
    // the new one is made, since create_symlink throws when the name is taken. `device` is not
    // checked here, so a test can link COM1 to something the tool itself would refuse.
    WriteGoodSetup(dir);
    fs::remove(dir / "p/dosdevices/com1");
    fs::create_symlink(device, dir / "p/dosdevices/com1");
}

// The name goes into the shell command unquoted, so it has to be a plain program name such as
// "flock". A result of 0 means the shell ran and found it.
bool HasProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Builds the folder name from the device and inode of the prefix, in hexadecimal: device 0x801 and
// inode 0x2a give "server-801-2a". stat follows links, so a prefix reached through a link has the
// same name, and so does one whose owner changes. The prefix must exist already, or this throws.
std::string ServerDirName(const std::string& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) != 0)
        throw std::runtime_error("no prefix " + prefix);
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return name;
}

// A process that looks to the system as Wine's server for `prefix` does: named wineserver, its
// working folder the server folder <tmp>/.wine-<uid>/server-<dev>-<ino>, and no lock held; run as
// `uid` where given (as root).
class FakeWineServer : public StayingChild {
public:
    // The account number in the folder name is that of the test process, even where `uid` then
    // makes the child run as somebody else. That lets a test put another account's process into
    // the folder of root's server.
    FakeWineServer(const std::string& prefix, const std::string& tmp,
                   std::optional<uid_t> uid = std::nullopt)
        : FakeWineServer(tmp + "/.wine-" + std::to_string(getuid()) + "/" + ServerDirName(prefix),
                         uid) {}

private:
    FakeWineServer(const std::string& folder, std::optional<uid_t> uid)
        : StayingChild(
              [&folder, uid] {
                  // The folder is made and entered before the account changes, while the process
                  // still has the rights to do so. StayingChild runs this step in the child, so
                  // neither the working folder nor the name of the test process changes.
                  fs::create_directories(folder);
                  // Each step runs only if the one before it succeeded, and a false result tells
                  // StayingChild that the start failed. The group is changed before the user,
                  // because a process that has given up root may no longer change its group.
                  return chdir(folder.c_str()) == 0 &&
                         prctl(PR_SET_NAME, "wineserver", 0, 0, 0) == 0 &&
                         (!uid ||
                          (setresgid(*uid, *uid, *uid) == 0 && setresuid(*uid, *uid, *uid) == 0));
              },
              "start a server in " + folder) {}
};

// The refusal of a write into `prefix`, or "" when it was written.
std::string WriteRefusal(const std::string& prefix) {
    // A call that is not refused really writes, and makes the prefix if it is missing, so a test
    // that wants the prefix unchanged has to take its snapshot first. No device is set here, just
    // the prefix and a baud rate.
    PortSettings s;
    s.prefix = prefix;
    s.baud = 9600;
    // Only a SetupError counts as a refusal. Another exception passes through and fails the test,
    // so a crash of a different kind is not mistaken for the expected answer.
    try {
        WritePortSettings(s);
        return "";
    } catch (const SetupError& e) {
        return e.what();
    }
}

} // namespace

// Runs the real program once for each device. An accepted device must end up as the target of
// com1; a refused one must give status 1, nothing on standard output, a single line on standard
// error and no prefix.
TEST(PortDevice, OnlyATerminalDeviceIsTakenAsThePort) {
    TestDir dir;
    WriteFile(dir / "file", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string give = "; give a serial device such as /dev/ttyUSB0";
    struct Row {
        const char* name;
        std::string device;
        std::string refusal; // "" when taken
    };
    std::vector<Row> rows = {
        {"a pseudo-terminal", AnyLine(), ""},
        {"the null device", "/dev/null", "/dev/null is not a terminal device" + give},
        {"the zero device", "/dev/zero", "/dev/zero is not a terminal device" + give},
        {"the controlling terminal's alias", "/dev/tty",
         "/dev/tty is the controlling terminal of whichever program opens it, not a serial "
         "line" +
             give},
        {"the pseudo-terminal multiplexer", "/dev/ptmx",
         "/dev/ptmx is the pseudo-terminal multiplexer, not a serial line" + give},
        {"a regular file", dir / "file", dir / "file" + " is not a character device" + give},
        {"a named pipe", dir / "fifo", dir / "fifo" + " is not a character device" + give},
    };
    // By its name too: in a container it is often a pseudo-terminal of the host's.
    if (fs::is_character_file("/dev/console"))
        rows.push_back({"the system console", "/dev/console",
                        "/dev/console is the system console, not a serial line" + give});
    // Virtual consoles are missing on many machines, in containers above all, so this row is added
    // where the device exists. Otherwise the tool would answer that there is no such device, which
    // is another refusal.
    if (fs::exists("/dev/tty1"))
        rows.push_back({"a virtual console", "/dev/tty1",
                        "/dev/tty1 is a virtual console, not a serial line" + give});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string prefix = dir / "p";
        // Each row starts without a prefix. Otherwise the one made for the pseudo-terminal, the
        // first row, would still be there when a later row checks that nothing was made.
        fs::remove_all(prefix);
        const RunResult r = RunProgram({VANTREL_SETUP_EXE, "--prefix", prefix, "--port", row.device,
                                        "--baud", "9600", "--output", dir / "ADCP"});
        if (row.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com1"), row.device);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Compares the beginning only, since the program may add a hint after the refusal, as it
        // does with "(vantrel-setup --list shows the serial ports)" in the next test. The line
        // count below still keeps the whole message to one line.
        EXPECT_TRUE(r.err.starts_with("vantrel-setup: " + row.refusal)) << r.err;
        EXPECT_EQ(LineCount(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(prefix)) << "nothing was made";
    }
}

TEST(PortDevice, TheTerminalOfTheSessionItselfIsNoInstrumentLine) {
    if (!HasProgram("setsid"))
        GTEST_SKIP() << "needs setsid";
    TestDir dir;
    // setsid -c makes its standard input the controlling terminal, which is why the shell command
    // redirects from the same path that it passes as the port. The paths travel as $0, $1 and $2,
    // so the shell does not split or expand them.
    const PtyLine own;
    // The tool runs in a session of its own whose controlling terminal is `own`, as in a shell
    // on that terminal.
    const RunResult r =
        RunProgram({"sh", "-c", "exec setsid -c \"$0\" --prefix \"$1\" --port \"$2\" < \"$2\"",
                    VANTREL_SETUP_EXE, dir / "p", own.Path()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "vantrel-setup: " + own.Path() +
                         " is this session's own terminal, not the instrument's line; give a "
                         "serial device such as /dev/ttyUSB0 (vantrel-setup --list shows the "
                         "serial ports)\n");
    EXPECT_FALSE(fs::exists(dir / "p"));
}

// Anybody can open /dev/null and /dev/zero, so a report that merely tried to open the device would
// call it openable. The link is made by hand through WriteSetup, because the tool refuses to make
// such a link itself.
TEST(PortDevice, ShowDoesNotCallADeviceThatIsNoLineOpenable) {
    const struct {
        const char* device;
        const char* why;
    } rows[] = {
        {"/dev/null", "is not a terminal device"},
        {"/dev/zero", "is not a terminal device"},
        {"/dev/tty",
         "is the controlling terminal of whichever program opens it, not a serial line"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        TestDir dir;
        WriteSetup(dir, row.device);
        const SetupReport r = Inspect(dir / "p", dir / "locks");
        const std::string lines = Joined(r.lines);
        EXPECT_NE(lines.find(std::string(" -> ") + row.device + ", which is not a serial device\n"),
                  std::string::npos)
            << lines;
        EXPECT_EQ(lines.find("openable"), std::string::npos) << lines;
        // An ASSERT, since the next check reads problems[0] and must not run on an empty list.
        ASSERT_EQ(r.problems.size(), 1u) << Joined(r.problems);
        EXPECT_EQ(r.problems[0], std::string("COM1: ") + row.device + " " + row.why +
                                     "; link COM1 to a serial device such as /dev/ttyUSB0 with "
                                     "vantrel-setup --port DEVICE --com 1");
    }
}

TEST(LineUsers, ShowNamesEveryProgramThatHasTheLineOrLocksIt) {
    if (!HasProgram("flock"))
        GTEST_SKIP() << "needs flock(1)";
    TestDir dir;
    const PtyLine line;
    WriteSetup(dir, line.Path());
    // Inspects afresh at each call, so that Eventually polls the present state and not one stored
    // report.
    const auto report = [&] { return Inspect(dir / "p", dir / "locks"); };
    // The line has to be clean before any program opens it; otherwise the problems found below
    // could not be put down to that program.
    ASSERT_EQ(Joined(report().problems), "") << "a free line";

    const std::string replies =
        "; such a program takes the instrument's replies, and the run would end in the "
        "watchdog: close it before a run";
    {
        // A reader without any lock, as `cat /dev/ttyUSB0` is.
        Background cat({"cat", line.Path()});
        // The process number comes from the child just started, so the report has to name this
        // very cat and not another one on the machine.
        const std::string problem = "COM1: " + line.Path() + " is open in cat, process " +
                                    std::to_string(cat.Pid()) + replies;
        // Polls because cat needs a moment to start and open the line. The report must equal this
        // one problem, so the test process, which has the other end of the pseudo-terminal, may
        // not be listed as a user of the line.
        EXPECT_TRUE(Eventually([&] { return Joined(report().problems) == problem + "\n"; }))
            << Joined(report().problems);
        EXPECT_NE(Joined(report().lines)
                      .find(", present, openable by this account, open in "
                            "another program\n"),
                  std::string::npos)
            << Joined(report().lines);
    }
    {
        // A holder by flock, as Vantrel and picocom hold a line; flock(1) leaves the locked
        // descriptor to the program it starts, which then holds the line too.
        Background holder({"flock", line.Path(), "sleep", "600"});
        // A flock belongs to the open file and not to a process. When flock(1) starts sleep with
        // the descriptor still open, both hold the same lock, and both have to be named.
        const std::string held = "COM1: " + line.Path() + " is held by flock, process " +
                                 std::to_string(holder.Pid()) +
                                 " (flock); Vantrel refuses the line while it runs: close that "
                                 "program first";
        std::string problems;
        // Waits for both holders, because flock(1) takes the lock before it starts sleep and an
        // early report could name flock alone. `problems` keeps the last report, so the checks
        // below look at the one that satisfied the wait.
        EXPECT_TRUE(Eventually([&] {
            problems = Joined(report().problems);
            return problems.starts_with(held + "\n") &&
                   problems.find("sleep, process") != std::string::npos;
        })) << problems;
        // The number of the sleep process is not known here, as flock(1) started it, so the text
        // is checked up to the number.
        EXPECT_NE(problems.find("COM1: " + line.Path() + " is held by sleep, process "),
                  std::string::npos)
            << problems;
        // A program that holds the lock has the line open as well, yet it must be reported once,
        // as a holder, and not a second time as a mere user.
        EXPECT_EQ(problems.find(" is open in "), std::string::npos) << problems;
        EXPECT_NE(Joined(report().lines).find(", held by another program\n"), std::string::npos)
            << Joined(report().lines);
    }
    // Polled as well, since the line is free only when the last descriptor that shares the lock is
    // closed.
    EXPECT_TRUE(Eventually([&] { return report().problems.empty(); })) << Joined(report().problems);
}

// Vantrel's claim: its lock files (where it may write them) and its flock, which its guard, a
// process of its own, shares. One program, one problem; the guard is no other program.
TEST(LineUsers, VantrelsOwnClaimIsOneProblem) {
    TestDir dir;
    const PtyLine line;
    WriteSetup(dir, line.Path());
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", (dir / "p").c_str(), 1);
    // Only "locks" is made. The second row names "none", a folder that does not exist, so no lock
    // file can be written there and the flock alone shows the claim.
    fs::create_directories(dir / "locks");
    const struct {
        const char* name;
        std::string locks;
        std::string held;
    } rows[] = {
        {"with its lock files", dir / "locks", " (lock file " + dir / "locks/LCK.."},
        {"where it may write none", dir / "none", " (flock); Vantrel refuses the line"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A program of its own, as Vantrel is: the other end of the line is this process's.
        const StayingChild vantrel(
            [&] {
                // Runs in the child, so the lock folder of the test process stays as it was and
                // each row starts with its own.
                SerialLine::SetLockDirectory(row.locks);
                try {
                    (new SerialLine)->Open(1, 115200); // held until the process ends
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            "open COM1");
        // Both rows inspect dir/locks, whichever folder the child was given. In the second row the
        // holder therefore has to be found through its flock.
        const SetupReport r = InspectSetup(dir / "locks");

        const std::string problems = Joined(r.problems);
        // The child is a fork that starts no other program, so it still bears the name of the test
        // program, setup_tests.
        const std::string named = "setup_tests, process " + std::to_string(vantrel.Pid());
        EXPECT_TRUE(
            problems.starts_with("COM1: " + line.Path() + " is held by " + named + row.held))
            << problems;
        // The guard shares the flock and would make a second problem if holders were simply
        // counted. One entry, with no mention of vantrel-guard, shows that it is taken as part of
        // the same claim.
        EXPECT_EQ(r.problems.size(), 1u) << problems;
        EXPECT_EQ(problems.find("vantrel-guard"), std::string::npos) << problems;
    }
}

TEST(LineUsers, ALockFileThatNamesNoProcessIsNotCalledFree) {
    TestDir dir;
    const PtyLine line;
    WriteSetup(dir, line.Path());
    // Turns the device path into the lock file's name: "/dev/pts/5" loses its first five
    // characters to give "pts/5", the slash becomes an underscore, and the file is LCK..pts_5.
    std::string name = line.Path().substr(5); // after "/dev/"
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = dir / "locks/LCK.." + name;
    // Three contents without a usable process number: no number at all, an empty file, and 0. Zero
    // is a number, yet it names no process; to kill() it means the caller's own process group.
    for (const std::string text : {"garbage\n", "", "     0\n"}) {
        SCOPED_TRACE(text);
        WriteFile(lock, text);
        const SetupReport r = Inspect(dir / "p", dir / "locks");
        EXPECT_NE(Joined(r.lines).find(", held by another program\n"), std::string::npos)
            << Joined(r.lines);
        ASSERT_EQ(r.problems.size(), 1u) << Joined(r.problems);
        EXPECT_EQ(r.problems[0], "COM1: " + line.Path() + " is locked by " + lock +
                                     ", which names no process, and Vantrel refuses the line "
                                     "while it is there: if no program uses the line, remove it");
    }
}

TEST(WineServer, FoundWhateverTemporaryFolderItWasStartedWith) {
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(prefix);
    const std::string tmp = dir / "elsewhere";
    SavedEnv saved("TMPDIR");
    // With TMPDIR unset nothing in the environment points at `tmp`. The server has to be found
    // from the process itself, by its name and working folder.
    unsetenv("TMPDIR");
    {
        const FakeWineServer server(prefix, tmp);
        // Taken while the server runs and compared after the refusal, to show that the tool looks
        // for Wine before it touches the prefix.
        const auto before = Snapshot(prefix);
        EXPECT_EQ(WriteRefusal(prefix),
                  "Wine is running in " + prefix + " (wineserver, process " +
                      std::to_string(server.Pid()) +
                      ") and would undo the change when it ends; close the Windows programs "
                      "there, or run TMPDIR=" +
                      tmp + " WINEPREFIX=" + prefix + " wineserver -k, then try again");
        EXPECT_EQ(Snapshot(prefix), before);
        // The same process still runs during this check, so a server is matched to its prefix and
        // does not block others. The call makes dir/other, since nothing refuses it.
        EXPECT_EQ(WriteRefusal(dir / "other"), "") << "another prefix is free";
    }
    EXPECT_EQ(WriteRefusal(prefix), "") << "the server has ended";
}

// Any account may name a program wineserver and work in a folder of that name, or make such a
// folder with a lock in a temporary folder: only the prefix owner's server counts.
TEST(WineServer, OnlyThePrefixOwnersServerCounts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another account";
    // Just a number other than root's. setresuid and chown take numbers, so no account with it has
    // to exist.
    constexpr uid_t kOther = 4322;
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(prefix);
    const std::string tmp = dir / "tmp";
    // Asks FindWineServer directly, with `tmp` as the folder to search, and evaluates anew each
    // time, because the owner of the prefix changes between the checks.
    const auto found = [&] { return FindWineServer(prefix, {tmp}).has_value(); };
    {
        const FakeWineServer other(prefix, tmp, kOther);
        EXPECT_FALSE(found()) << "another account's process in root's prefix's server folder";
        // Giving the prefix to the other account leaves its inode alone, so the running process
        // still stands in the right server folder. The change of owner is all that turns the
        // answer from no to yes.
        ASSERT_EQ(chown(prefix.c_str(), kOther, kOther), 0);
        EXPECT_TRUE(found()) << "its own prefix's";
        // Back to root, because the second half needs a prefix whose owner differs from the owner
        // of the server folder.
        ASSERT_EQ(chown(prefix.c_str(), 0, 0), 0);
    }
    const std::string serverDir = tmp + "/.wine-0/" + ServerDirName(prefix);
    WriteFile(serverDir + "/lock", "");
    // All three levels change hands: the account's folder, the server folder and the lock in it.
    // The lock is then really held, so its being held is not enough when the folder belongs to
    // someone other than the prefix's owner.
    for (const std::string& made : {tmp + "/.wine-0", serverDir, serverDir + "/lock"})
        ASSERT_EQ(chown(made.c_str(), kOther, kOther), 0);
    const LockHolder held(serverDir + "/lock");
    EXPECT_FALSE(found()) << "a lock in a folder another account made";
}

TEST(WineServer, ARealServerWithAnotherTemporaryFolderIsFound) {
    if (!HasProgram("wineserver"))
        GTEST_SKIP() << "Wine is not installed";
    TestDir dir;
    const std::string prefix = dir / "p";
    const std::string tmp = dir / "elsewhere";
    fs::create_directories(prefix);
    fs::create_directories(tmp);
    const std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", prefix},
                                                                  {"TMPDIR", tmp}};
    // Ends the server however the test is left, including by a failed ASSERT, which returns early.
    // It is declared after `dir` and `env`, so it is destroyed before them, while the prefix and
    // the environment it needs still exist.
    struct Stop {
        const std::vector<std::pair<std::string, std::string>>& env;
        ~Stop() { Background({"wineserver", "-k"}, env).Wait(); }
    } stop{env};
    // With -p the server stays although no Windows program uses it. The command itself returns
    // once the server is in the background, so Wait gives the launcher's status.
    ASSERT_EQ(Background({"wineserver", "-p"}, env).Wait(), 0);

    SavedEnv saved("TMPDIR");
    // From here on just the server knows about `tmp`; the tool runs in an environment that does
    // not name it.
    unsetenv("TMPDIR");
    std::string refusal;
    // The write succeeds until the server can be seen, so this repeats it until a refusal comes.
    // The assignment inside the condition keeps that refusal for the checks below.
    EXPECT_TRUE(Eventually([&] { return !(refusal = WriteRefusal(prefix)).empty(); }))
        << "written while Wine runs";
    EXPECT_TRUE(refusal.starts_with("Wine is running in " + prefix + " (wineserver")) << refusal;
    EXPECT_NE(refusal.find("TMPDIR=" + tmp + " WINEPREFIX=" + prefix + " wineserver -k"),
              std::string::npos)
        << refusal;

    // The command it names ends the server.
    ASSERT_EQ(Background({"wineserver", "-k"}, env).Wait(), 0);
    // The server needs a moment to end after the command has returned, so the write is tried until
    // it goes through.
    EXPECT_TRUE(Eventually([&] { return WriteRefusal(prefix).empty(); })) << WriteRefusal(prefix);
}

namespace {

// What FindWineServer says of `prefix`, from a child process given 10 seconds: a hang or an
// endless read shows as "hung".
std::string ServerLookIn(const std::string& prefix, const std::string& tmp) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        std::string said;
        try {
            said = FindWineServer(prefix, {tmp}) ? "a server" : "no server";
        } catch (const SetupError& e) {
            said = e.what();
        }
        (void)!write(out[1], said.data(), said.size());
        // Leaves at once, without running the exit handlers or destructors of the test program
        // that the child copied at the fork.
        _exit(0);
    }
    // The parent has to close its own writing end. While it is open, read would not report the end
    // of the data after the child has gone, and each look would count as hung.
    close(out[1]);
    std::string said;
    pollfd fd{out[0], POLLIN, 0};
    bool done = false;
    // Each round waits up to 10000 milliseconds for data or for the closing of the pipe. A read of
    // 0 bytes or an error sets `done`; a timeout ends the loop with `done` still false.
    for (char buf[512]; !done && poll(&fd, 1, 10000) > 0;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        done = n <= 0;
        if (n > 0)
            said.append(buf, static_cast<size_t>(n));
    }
    // A child that has not finished must be killed first, or the waitpid below would wait as long
    // as the child hangs.
    if (!done)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return done ? said : "hung";
}

} // namespace

TEST(WineServer, WhatStandsAtTheServerFileIsRefusedNeverWaitedOnOrFollowed) {
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(prefix);
    const std::string file = prefix + "/wineserver";
    const std::string what = "; Wine keeps the name of its server's folder there: remove it, or "
                             "let Wine write it again, then try again";
    // The first two entries would catch a plain read: opening a FIFO waits for a writer, and
    // /dev/zero has no end. The third is 1 << 20 = 1048576 bytes, far above the 4096 allowed. The
    // last is a proper file naming a folder that does not exist, which is no error.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string said;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         file + ": a FIFO, not a regular file" + what},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         file + ": a symbolic link, not a regular file" + what},
        {"a file of a mebibyte", [&] { WriteFile(file, std::string(1 << 20, 'x')); },
         file + ": 1048576 bytes, more than the 4096 expected" + what},
        {"Debian's folder name", [&] { WriteFile(file, "wine-Ab12Cd\n"); }, "no server"},
    };
    for (const auto& c : cases) {
        // Removes the entry of the round before, and for the link that means the link and not
        // /dev/zero. In the first round there is nothing to remove, which fs::remove accepts.
        fs::remove(file);
        c.make();
        EXPECT_EQ(ServerLookIn(prefix, dir / "tmp"), c.said) << c.name;
    }
}

TEST(WineServer, AnotherAccountsServerShowsByTheLockItHolds) {
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(prefix);
    const std::string server = ServerDirName(prefix);
    const std::string tmp = dir / "tmp";
    // Gives back the folder and not just whether a server was found, so the checks can tell
    // Debian's place from the upstream one.
    const auto serverDir = [&](const std::string& p) -> std::optional<std::string> {
        const auto found = FindWineServer(p, {tmp});
        return found ? std::optional(found->serverDir) : std::nullopt;
    };

    // Debian's Wine: a folder of its own in the temporary folder, named in the prefix.
    const std::string debianDir = tmp + "/wine-Ab12Cd/" + server;
    WriteFile(debianDir + "/lock", "");
    WriteFile(prefix + "/wineserver", "wine-Ab12Cd");
    // Lock files outlast the server that made them, so the file counts while some process holds a
    // lock on it.
    EXPECT_EQ(serverDir(prefix), std::nullopt) << "a lock file alone is no server";
    {
        LockHolder server1(debianDir + "/lock");
        EXPECT_EQ(serverDir(prefix), debianDir);

        // Writing is refused while it runs, with nothing changed.
        SavedEnv saved("TMPDIR");
        // The tool takes no list of folders, so TMPDIR leads it to `tmp`. It is also why the
        // command expected below has no TMPDIR= in front: this environment names the right folder
        // already.
        setenv("TMPDIR", tmp.c_str(), 1);
        const auto before = Snapshot(prefix);
        const std::string refusal = WriteRefusal(prefix);
        // The process named is the one that holds the lock. Here it bears the test program's name
        // and not wineserver, so the name plays no part in this way of finding a server.
        EXPECT_TRUE(refusal.starts_with("Wine is running in " + prefix + " (setup_tests, process "))
            << refusal;
        EXPECT_NE(refusal.find(", or run WINEPREFIX=" + prefix + " wineserver -k, then try again"),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(Snapshot(prefix), before);
    }
    EXPECT_EQ(serverDir(prefix), std::nullopt) << "the server has ended";

    // Upstream Wine: /tmp/.wine-<uid>/server-<dev>-<ino>.
    const std::string upstreamDir = tmp + "/.wine-" + std::to_string(getuid()) + "/" + server;
    WriteFile(upstreamDir + "/lock", "");
    LockHolder server2(upstreamDir + "/lock");
    // Debian's folder, its lock file and the name in the prefix are all still there, but that lock
    // is no longer held. The search has to go on to the upstream folder.
    EXPECT_EQ(serverDir(prefix), upstreamDir);
    // dir/other has not been made, so this also shows that a missing prefix gives an empty answer
    // and no exception.
    EXPECT_EQ(serverDir(dir / "other"), std::nullopt) << "another prefix is free";
}

TEST(WineServer, TheStopCommandIsOneAShellRunsAsWritten) {
    SavedEnv saved("TMPDIR");
    // Without TMPDIR the usual folder is /tmp, so a server there needs no TMPDIR= in its command,
    // while one in /scratch does.
    unsetenv("TMPDIR");
    const struct {
        std::string tmp;
        std::string prefix;
        std::string command;
    } rows[] = {
        {"/tmp", "/home/t/.wine", "WINEPREFIX=/home/t/.wine wineserver -k"},
        {"/scratch", "/home/t/.wine", "TMPDIR=/scratch WINEPREFIX=/home/t/.wine wineserver -k"},
        {"/tmp", "/home/t/My Boat", "WINEPREFIX='/home/t/My Boat' wineserver -k"},
        {"/tmp/it's", "/home/t/$(x)",
         "TMPDIR='/tmp/it'\\''s' WINEPREFIX='/home/t/$(x)' wineserver -k"},
    };
    // Values that a shell would split or expand stand in single quotes. A quote inside closes the
    // text, adds an escaped quote and opens it again, so /tmp/it's becomes '/tmp/it'\''s'; and
    // $(x) stays text instead of being run.
    for (const auto& row : rows) {
        WineServer server;
        server.tmpDir = row.tmp;
        EXPECT_EQ(WineServerStopCommand(server, row.prefix), row.command);
    }
    // The same folder as in the second row, but now the shell's own TMPDIR names it, so the prefix
    // on the command falls away. What counts is the difference from the environment, not from
    // /tmp.
    setenv("TMPDIR", "/scratch", 1);
    WineServer server;
    server.tmpDir = "/scratch";
    EXPECT_EQ(WineServerStopCommand(server, "/p"), "WINEPREFIX=/p wineserver -k")
        << "the temporary folder of this shell";
}
