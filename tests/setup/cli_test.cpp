/*
 * Runs the built command-line programs as child processes and checks what a user or script would
 * see: exit status, standard output, standard error and the files left behind. The tests expect 0
 * for success, 1 for a problem met or still standing, and 2 for a refused command line. Several
 * tests loop over a table of cases through RunProgram, which can change the child's environment or
 * run it as nobody. Tests that write settings use a TestDir of their own, while the
 * pseudo-terminal from AnyLine is shared by the whole process. Tests that need another account or
 * a private mount skip themselves unless run by root.
 */
#include "DeviceAccess.h"
#include "SetupTestSupport.h"

#include <grp.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// No display of any kind, as on a server or in a plain console.
const RunOptions kNoDisplay{{{"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}}};

// Counts newline characters, not pieces of text: "a\nb" gives 1 and an empty string gives 0. A
// check for exactly one line therefore also requires the message to end with a newline.
int LineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A pseudo-terminal whose device belongs to root:dialout, mode 0660, as a USB adapter's does.
class DialoutDevice {
public:
    // m_line is built before this body runs, so Path() already names an open pseudo-terminal.
    // Giving a device to another owner and group takes root, so a test must check for root before
    // it makes one of these; otherwise the constructor throws.
    DialoutDevice() {
        const group* dialout = getgrnam("dialout");
        // The null test has to stand first: on a system without a dialout group, gr_gid would be
        // read through a null pointer.
        if (!dialout || chown(Path().c_str(), 0, dialout->gr_gid) != 0 ||
            chmod(Path().c_str(), 0660) != 0)
            throw std::runtime_error("cannot give " + Path() + " to dialout");
    }
    const std::string& Path() const { return m_line.Path(); }

private:
    // A line of its own rather than the one from AnyLine, because the changed owner and mode would
    // otherwise stay in force for later tests in the same process.
    PtyLine m_line;
};

// Hands a tree to uid and gid 65534, the ids RunProgram switches to for asNobody. It returns void
// because ASSERT_EQ needs that, and a failed assertion leaves only this function, not the calling
// test.
void GiveToNobody(const fs::path& root) {
    // The root is changed separately since the recursive iterator yields only what lies below it.
    // lchown changes a symbolic link itself, so a link that points out of the tree does not give
    // away its target.
    ASSERT_EQ(lchown(root.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
}

} // namespace

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    struct Case {
        std::string exe;
        std::string option;
        std::string startsWith;
    };
    // A std::string, so that the table below can join it with literals using +.
    const std::string version = VANTREL_VERSION;
    const Case cases[] = {
        {VANTREL_EXE, "--help", "Usage: vantrel [--help | --version]\n"},
        {VANTREL_EXE, "--version", "vantrel " + version + "\n"},
        {VANTREL_SETUP_EXE, "--help", "Usage: vantrel-setup --list\n"},
        {VANTREL_SETUP_EXE, "--version", "vantrel-setup " + version + "\n"},
        {ADCP_SIM_EXE, "--version", "adcp-sim " + version + "\n"},
    };
    // Each expected text ends in a newline, so the whole first line is compared, while a help text
    // may go on after it. Standard error must stay empty, which also rules out a complaint about
    // the absent display.
    for (const Case& c : cases) {
        const RunResult r = RunProgram({c.exe, c.option}, kNoDisplay);
        EXPECT_EQ(r.status, 0) << c.exe << " " << c.option << "\n" << r.err;
        EXPECT_TRUE(r.out.starts_with(c.startsWith)) << c.exe << " " << c.option << "\n" << r.out;
        EXPECT_EQ(r.err, "") << c.exe << " " << c.option;
    }
    // The program ignores any other argument, before or after.
    const RunResult r = RunProgram({VANTREL_EXE, "-geometry", "--version", "x"}, kNoDisplay);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vantrel " + version + "\n");
    EXPECT_LE(LineCount(RunProgram({VANTREL_SETUP_EXE, "--help"}).out), 30) << "help fits a screen";
}

// Status 2 is kept apart from status 1, which other tests here expect when the command line is
// well formed but something else is wrong.
TEST(CommandLine, UsageErrorsAreOneLineAndStatusTwo) {
    // The table mixes absent values, bad values, options that exclude each other and options that
    // lack a partner. "--com 2" is refused even beside "--baud 9600" because it comes without
    // --port, whereas --baud alone is valid, as ASingleSettingChangesOnlyItself relies on.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus"},
        {"--port"},
        {"--port", "/dev/null", "--com", "0"},
        {"--port", "/dev/null", "--baud", "12x"},
        {"--port", "/dev/null", "--break", "soft"},
        {"--list", "--show"},
        {"--show", "--baud", "9600"},
        {"--list", "--output", "/tmp"},
        {"--com", "2"},
        {"--baud", "9600", "--com", "2"},
        {"--list", "--prefix", "/tmp"},
        {"--port="},
        {"stray"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{VANTREL_SETUP_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        // A case that is wrongly taken must not reach the account's own prefix.
        const RunResult r = RunProgram(argv, {{{"WINEPREFIX", "/nonexistent/usage-errors"}}});
        // Joins the arguments for the failure messages; it stays empty for the first case, which
        // passes no arguments.
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(r.err.starts_with("vantrel-setup: ")) << shown << r.err;
        // Together with the prefix check above, this fails if a whole help text follows the error.
        EXPECT_EQ(LineCount(r.err), 1) << shown << r.err;
    }
}

// The three helper programs read their command lines alike: the same help and version options,
// "--name=value" as "--name value", and the same words for the same mistake.
TEST(CommandLine, TheThreeHelpersAnswerAlike) {
    struct Tool {
        std::string name;
        std::string exe;
        std::string valueOption; // takes a value
        std::string flagOption;  // takes none
    };
    // For vantrel-report the flag is --version itself, so "--version=yes" must be refused as a
    // mistake and not answered with the version.
    const Tool tools[] = {
        {"vantrel-setup", VANTREL_SETUP_EXE, "--baud", "--list"},
        {"adcp-sim", ADCP_SIM_EXE, "--baud", "--pass-report"},
        {"vantrel-report", VANTREL_REPORT_EXE, "--limit", "--version"},
    };
    for (const Tool& t : tools) {
        const RunResult help = RunProgram({t.exe, "--help"}, kNoDisplay);
        EXPECT_EQ(help.status, 0) << t.name;
        EXPECT_TRUE(help.out.starts_with("Usage: " + t.name + " ")) << help.out;
        // The leading newline and two spaces tie the match to the start of a help line, so a
        // mention of the option inside other text does not count.
        for (const char* line : {"\n  -h, --help ", "\n  --version "})
            EXPECT_NE(help.out.find(line), std::string::npos) << t.name << " help lists " << line;
        EXPECT_EQ(RunProgram({t.exe, "-h"}, kNoDisplay).out, help.out) << t.name;
        // A request for help wins even when an unknown option comes before it, and the output must
        // equal that of --help alone.
        EXPECT_EQ(RunProgram({t.exe, "--bogus", "--help"}, kNoDisplay).out, help.out) << t.name;
        const RunResult version = RunProgram({t.exe, "--version"}, kNoDisplay);
        EXPECT_EQ(version.status, 0) << t.name;
        EXPECT_EQ(version.out, t.name + " " + VANTREL_VERSION + "\n");

        // The field line holds only the middle of the message. The check adds the program name in
        // front and the hint behind, so "--bogus" given to adcp-sim must yield "adcp-sim: unknown
        // option --bogus (try --help)".
        struct Mistake {
            std::vector<std::string> args;
            std::string line;
        };
        const std::string v = t.valueOption;
        // "--bogus=1" must be reported without its value, and "--baud" and "--baud=" must read
        // alike: an empty value counts as none.
        const Mistake mistakes[] = {
            {{"--bogus"}, "unknown option --bogus"},
            {{"--bogus=1"}, "unknown option --bogus"},
            {{"-x"}, "unknown option -x"},
            {{v}, v + " needs a value"},
            {{v + "="}, v + " needs a value"},
            {{t.flagOption + "=yes"}, t.flagOption + " takes no value"},
        };
        for (const Mistake& m : mistakes) {
            std::vector<std::string> argv{t.exe};
            argv.insert(argv.end(), m.args.begin(), m.args.end());
            const RunResult r = RunProgram(argv, kNoDisplay);
            EXPECT_EQ(r.status, 2) << t.name << " " << m.args[0];
            EXPECT_EQ(r.out, "") << t.name << " " << m.args[0];
            EXPECT_EQ(r.err, t.name + ": " + m.line + " (try --help)\n") << m.args[0];
        }
    }
}

// Options that exclude each other are named in the order they are declared, whatever the order
// on the line; a flag given a value is named before a later option that lacks one.
TEST(CommandLine, MistakesAreNamedInTheHelpersOwnWords) {
    // The expected pairs follow the order --list, --port, --show, --find-rate. For "--port
    // /dev/null --show --list" all three clash, and the first two in that order are named: --list
    // with --port. In "--baud --list" the second word is taken as the value of --baud, so the
    // complaint is about a bad number and not about an absent value.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--list", "--show"}, "--list cannot go with --show"},
        {{"--show", "--list"}, "--list cannot go with --show"},
        {{"--port", "/dev/null", "--list"}, "--list cannot go with --port"},
        {{"--show", "--port", "/dev/null"}, "--port cannot go with --show"},
        {{"--list=yes", "--baud"}, "--list takes no value"},
        {{"--list", "--baud"}, "--baud needs a value"},
        {{"--port", "/dev/null", "--show", "--list"}, "--list cannot go with --port"},
        {{"--find-rate", "--show"}, "--show cannot go with --find-rate"},
        {{"--baud", "--list"}, "--baud wants a whole number from 1 to 2147483647, not \"--list\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{VANTREL_SETUP_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(argv, {{{"WINEPREFIX", "/nonexistent/usage-errors"}}});
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, "vantrel-setup: " + c.line + " (try --help)\n");
    }
}

// The result depends on the devices of the machine that runs the test, so both outcomes are
// accepted and each is checked against its own form.
TEST(CommandLine, ListGivesOneDeviceALineOrSaysThereIsNone) {
    const RunResult r = RunProgram({VANTREL_SETUP_EXE, "--list"});
    if (r.status == 1) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vantrel-setup: no serial ports found; plug the instrument's adapter in "
                         "and try again\n");
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("/dev/")) << line;
}

TEST(CommandLine, PortThenShowInTheDefaultPrefix) {
    TestDir dir;
    // HOME points into the temporary folder and WINEPREFIX is unset, because an inherited value
    // would send the child to the account's real prefix.
    const RunOptions home{{{"HOME", dir.Path().string()}, {"WINEPREFIX", std::nullopt}}};
    const RunResult port = RunProgram({VANTREL_SETUP_EXE, "--port", AnyLine(), "--baud", "115200",
                                       "--output", dir / "ADCP", "--break", "software"},
                                      home);
    EXPECT_EQ(port.status, 0) << port.err;
    EXPECT_EQ(port.err, "");
    // The / binds tighter than +, so TestDir's operator builds the full path before it is joined
    // to the text. No --com was given, hence COM1 as the expected default.
    EXPECT_NE(port.out.find("COM1: " + dir / ".wine/dosdevices/com1" + " -> " + AnyLine()),
              std::string::npos)
        << port.out;
    const RunResult show = RunProgram({VANTREL_SETUP_EXE, "--show"}, home);
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("ADCP Baud Rate: \"115200\", 115200 baud"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("the text \"=====\""), std::string::npos) << show.out;

    // WINEPREFIX picks another prefix, as for the program.
    const RunOptions boat{{{"HOME", dir.Path().string()}, {"WINEPREFIX", dir / "boat-b"}}};
    // HOME still leads to the prefix that was just set up and showed status 0. Status 1 and the
    // boat-b path prove that WINEPREFIX took precedence; that folder was never set up, yet the
    // prefix is still printed on standard output.
    const RunResult other = RunProgram({VANTREL_SETUP_EXE, "--show"}, boat);
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("Prefix: " + dir / "boat-b"), std::string::npos) << other.out;
    EXPECT_EQ(LineCount(other.err), 1) << other.err;
}

// One setting given alone changes that setting and keeps every other stored value.
TEST(CommandLine, ASingleSettingChangesOnlyItself) {
    TestDir dir;
    const std::string prefix = dir / "p";
    const RunResult first =
        RunProgram({VANTREL_SETUP_EXE, "--prefix", prefix, "--port", AnyLine(), "--com", "3",
                    "--baud", "115200", "--output", dir / "A", "--break", "software"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The value lines of user.reg, by name, as they should stand after each run.
    std::map<std::string, std::string> stored{
        {"port", "\"ADCP COM Port\"=\"COM3\""},
        {"baud", "\"ADCP Baud Rate\"=\"115200\""},
        {"break", "\"Use Software Break\"=\"1\""},
        {"output", "\\\\A\\\\\"\n"},
    };
    // The line is a pseudo-terminal: a hardware break is written, and then named as a problem.
    const std::string noBreak = "vantrel-setup: COM3: " + AnyLine() +
                                " is a pseudo-terminal, which cannot carry the hardware break: "
                                "wake the instrument with text, vantrel-setup --break software\n";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> changed;
        std::string err;
    };
    // The cases run in order on one prefix, each starting from what the last one left. After the
    // third, stored holds baud 19200 and break 0; the fourth sets only the break back to 1, so
    // 19200 must survive it. Reordering the rows changes what they test.
    const Case cases[] = {
        {{"--baud", "9600"}, {{"baud", "\"ADCP Baud Rate\"=\"9600\""}}, ""},
        {{"--output", dir / "B"}, {{"output", "\\\\B\\\\\"\n"}}, ""},
        {{"--baud=19200", "--break=hardware"},
         {{"baud", "\"ADCP Baud Rate\"=\"19200\""}, {"break", "\"Use Software Break\"=\"0\""}},
         noBreak},
        {{"--break", "software"}, {{"break", "\"Use Software Break\"=\"1\""}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{VANTREL_SETUP_EXE, "--prefix", prefix};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(argv);
        // An expected message means status 1, although the setting has been written: the hardware
        // break is stored first and then reported as unusable on this line.
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.args[0] << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // The run with --port in the default prefix prints a "COM1: ..." line; a run that leaves
        // the port alone must not claim to have set one.
        EXPECT_EQ(r.out.find("COM"), std::string::npos) << "no port was given\n" << r.out;
        for (const auto& [name, line] : c.changed)
            stored[name] = line;
        // user.reg doubles its backslashes, so the stored text for the output folder is the end of
        // a value: the folder name between doubled backslashes, then the closing quote. The part
        // before it is not compared.
        const std::string reg = ReadFile(prefix + "/user.reg");
        // Goes through every stored value and not just the changed ones, which is what shows that
        // the others were kept.
        for (const auto& [name, line] : stored)
            EXPECT_NE(reg.find(line), std::string::npos) << c.args[0] << ": " << line << "\n"
                                                         << reg;
        // The link must still be com3 from the first run; falling back to the default port would
        // show up here.
        EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com3"), AnyLine());
    }

    // A prefix with no port yet takes the setting, and the missing port is the problem named.
    const std::string fresh = dir / "fresh";
    const RunResult r = RunProgram({VANTREL_SETUP_EXE, "--prefix", fresh, "--baud", "9600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(ReadFile(fresh + "/user.reg").find("\"ADCP Baud Rate\"=\"9600\""), std::string::npos);
    // The default COM1 must not slip in when only a rate is given: neither the registry value nor,
    // below, the device link may appear.
    EXPECT_EQ(ReadFile(fresh + "/user.reg").find("ADCP COM Port"), std::string::npos);
    EXPECT_NE(r.err.find("no \"ADCP COM Port\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(fresh + "/dosdevices/com1"));

    // A folder name with an escape sequence reaches the terminal spelt out, not obeyed.
    const RunResult odd =
        RunProgram({VANTREL_SETUP_EXE, "--prefix", prefix, "--output", dir / "odd\x1b[2J\x07"});
    // The name holds a clear-screen sequence and a bell. Both are legal in a folder name, so the
    // setting itself succeeds and only its display is altered.
    EXPECT_EQ(odd.status, 0) << odd.err;
    const RunResult show = RunProgram({VANTREL_SETUP_EXE, "--show", "--prefix", prefix});
    // Checks the run that stores the name and also a later --show, which reads it back from the
    // prefix.
    for (const std::string& text : {odd.out, show.out}) {
        EXPECT_NE(text.find("odd\\e[2J\\x07"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
}

// A likely slip gets a warning line, and the value is still written as given.
TEST(CommandLine, ALiteralTildeAndAnUnusualRateAreWrittenWithAWarning) {
    TestDir dir;
    const std::string prefix = dir / "p";
    // A complete set-up first, since a prefix without a port would end with status 1 and an extra
    // message, and a hardware break would be reported on a pseudo-terminal. The runs below can
    // then expect the warning alone.
    ASSERT_EQ(RunProgram({VANTREL_SETUP_EXE, "--prefix", prefix, "--port", AnyLine(), "--baud",
                          "9600", "--break", "software", "--output", dir / "A"})
                  .status,
              0);
    struct Case {
        std::string args; // run from <dir>
        std::string warning;
        std::string stored;
    };
    // The first two rows must warn and the last two must not: in "ADCP/x~" the tilde is not at the
    // start, and 4000000 is accepted silently although the warning's list of examples does not
    // name it.
    const Case cases[] = {
        {"--output '~/ADCP'",
         "vantrel-setup: warning: --output \"~/ADCP\" begins with a literal \"~\" that no shell "
         "expanded, so the folder is made by that name in the current folder; for one in your "
         "home folder write --output \"$HOME/NAME\"\n",
         "\\\\~\\\\ADCP\\\\\""},
        {"--baud 14400",
         "vantrel-setup: warning: 14400 baud is not one of the usual rates (such as 9600, 19200, "
         "38400, 57600, 115200); written as given: check that the instrument uses it\n",
         "\"ADCP Baud Rate\"=\"14400\""},
        {"--baud 115200 --output ADCP/x~", "", "\"ADCP Baud Rate\"=\"115200\""},
        {"--baud 4000000", "", "\"ADCP Baud Rate\"=\"4000000\""},
    };
    for (const Case& c : cases) {
        // A shell is used because args is one string with its own quotes, and because the current
        // folder must be the temporary one for the relative output folders. The single quotes
        // around ~/ADCP keep the shell from expanding it, and exec lets the tool replace the
        // shell.
        const RunResult r =
            RunProgram({"/bin/sh", "-c",
                        "cd '" + dir.Path().string() + "' && exec " + VANTREL_SETUP_EXE +
                            " --prefix '" + prefix + "' " + c.args});
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, c.warning) << c.args;
        EXPECT_NE(ReadFile(prefix + "/user.reg").find(c.stored), std::string::npos)
            << c.args << "\n"
            << ReadFile(prefix + "/user.reg");
    }
    // Left by the first case. The file system functions give "~" no special meaning, so this looks
    // for a folder of that literal name.
    EXPECT_TRUE(fs::is_directory(dir / "~/ADCP"));
}

// A file given as the prefix, or one on the prefix's way, is named as what it is before anything
// else is tried (Wine's server, the settings, the line), and nothing is made.
TEST(CommandLine, APrefixThatIsNoFolderIsRefusedFirst) {
    TestDir dir;
    // The messages are compared whole, so the path is resolved first and holds no symbolic link
    // that could be spelt in two ways.
    const std::string file = fs::canonical(dir.Path()).string() + "/f";
    WriteFile(file, "not a prefix\n");
    const std::string fix = " is not a folder; name a folder with --prefix DIR or WINEPREFIX\n";
    const std::vector<std::vector<std::string>> commands = {
        {"--baud", "9600"},
        {"--port", AnyLine(), "--baud", "9600", "--output", dir / "A"},
        {"--show"},
        {"--find-rate"},
        {"--find-rate", "--port", AnyLine()},
    };
    // For the second prefix the message names both the path that was asked for and the file that
    // blocks it: "the prefix D/f/p: D/f is not a folder", where D is the temporary folder.
    const struct {
        std::string prefix;
        std::string said;
    } prefixes[] = {
        {file, "the prefix " + file + fix},
        {file + "/p", "the prefix " + file + "/p: " + file + fix},
    };
    const auto before = Snapshot(dir.Path());
    for (const auto& p : prefixes)
        for (const auto& command : commands) {
            SCOPED_TRACE(p.prefix + " " + command[0]);
            // The prefix is given once by option and once by environment, and the answer must be
            // the same. Five commands, two prefixes and two ways make 20 runs.
            for (const bool named : {true, false}) {
                std::vector<std::string> argv{VANTREL_SETUP_EXE};
                argv.insert(argv.end(), command.begin(), command.end());
                RunOptions options;
                if (named) {
                    argv.insert(argv.end(), {"--prefix", p.prefix});
                } else {
                    options.env = {{"WINEPREFIX", p.prefix}};
                }
                const RunResult r = RunProgram(argv, options);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "vantrel-setup: " + p.said);
            }
        }
    // One comparison after all the runs is enough, since something made by one of them and left
    // there would still show.
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(CommandLine, AnotherAccountIsToldWhatItMayNotDo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    TestDir dir;

    // A prefix that the account may read but not write.
    const std::string locked = dir / "locked";
    // WriteFile creates the locked folder on the way. It runs as root, so the folder and its
    // content belong to root.
    WriteFile(locked + "/user.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(locked + "/dosdevices");
    fs::create_symlink("/", locked + "/dosdevices/z:");
    fs::create_symlink("../drive_c", locked + "/dosdevices/c:");
    fs::create_directories(locked + "/drive_c");
    const auto before = Snapshot(locked);
    // The braces give RunOptions no environment changes and asNobody set to true.
    const RunResult refused = RunProgram(
        {VANTREL_SETUP_EXE, "--port", AnyLine(), "--prefix", locked, "--baud", "9600"}, {{}, true});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vantrel-setup: cannot write in " + locked + ": Permission denied\n");
    // The refusal must come before the first change, so that the prefix is not left half written.
    EXPECT_EQ(Snapshot(locked), before);

    // A device of the dialout group, which the account is not in: written, and told the fix.
    DialoutDevice device;
    const std::string prefix = dir / "mine";
    fs::create_directories(prefix);
    // The temporary folder lets other accounts pass through but not write, so root makes the
    // prefix and then hands it over.
    GiveToNobody(prefix);
    const std::string fix = "vantrel-setup: COM1: this account may not open " + device.Path() +
                            " (group dialout): sudo usermod -aG dialout $USER, then log in again\n";
    // The output folder lies inside the prefix because that is the part of the temporary folder
    // nobody may write in.
    const RunResult port =
        RunProgram({VANTREL_SETUP_EXE, "--port", device.Path(), "--prefix", prefix, "--baud",
                    "9600", "--output", prefix + "/drive_c/Runs"},
                   {{}, true});
    // Status 1 does not mean that nothing was done here: the link checked below has been made, and
    // the message tells what still stands in the way.
    EXPECT_EQ(port.status, 1);
    EXPECT_EQ(port.err, fix);
    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com1"), device.Path());
    const RunResult show =
        RunProgram({VANTREL_SETUP_EXE, "--show", "--prefix", prefix}, {{}, true});
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.err, fix);
    EXPECT_NE(show.out.find(device.Path() + ", present, not openable by this account"),
              std::string::npos)
        << show.out;
}

// Every account may write in /run/lock: a FIFO an account left at the line's lock name is named
// at once by root's --show, never waited on. In a private mount namespace with a lock folder of
// its own, so that the machine's locks stay as they are.
TEST(CommandLine, ShowNamesAFifoAtALockNameAndGoesOn) {
    // This check must come before TestAccount, whose useradd needs root and whose constructor
    // throws on failure.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace over /run/lock";
    TestAccount account;
    TestDir dir;
    WriteGoodSetup(dir);
    const std::string fifo = "/run/lock/" + LockFileName(AnyLine());
    // Exit 77 marks a mount that was not permitted, which the test turns into a skip; exit 3 marks
    // a failed FIFO and makes the test fail. If --show waited on the FIFO, timeout would stop it
    // after 20 seconds and return 124 instead of hanging the run.
    const std::string script = "mount -t tmpfs -o mode=1777 none /run/lock || exit 77\n"
                               "mkfifo '" +
                               fifo + "' && chown " + std::to_string(account.uid) + " '" + fifo +
                               "' || exit 3\n"
                               "exec timeout 20 '" VANTREL_SETUP_EXE "' --show --prefix '" +
                               dir / "p" + "'\n";
    // Private propagation keeps the new mount from spreading to the rest of the system, and the
    // mount goes away with the namespace when its last process ends.
    const RunResult r =
        RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script});
    // unshare itself can be refused, for instance inside a container, before the script gets to
    // return 77, so its error text is checked as well.
    if (r.status == 77 || r.err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << r.err;
    EXPECT_EQ(r.status, 1) << "not 124, the time-out\n" << r.err;
    // The message must name the file and its kind and say that no process is known; the status
    // alone could come from some other problem.
    EXPECT_NE(r.err.find(" is locked by " + fifo +
                         " (a FIFO, not a regular file), which names "
                         "no process"),
              std::string::npos)
        << r.err;
}
