/*
 * Checks what InspectSetup reports about a Wine prefix: the lines that describe each setting, and
 * the problems with their fixes. The tests fill a fresh TestDir with a set-up, change its registry
 * files, COM link, lock or folders, and pass it to Inspect, which hands the prefix over through
 * WINEPREFIX. That variable belongs to the whole process, so two of these calls must not overlap
 * in threads. Expected texts are the exact wording shown to the user, so a change of wording in
 * the report has to be made here too.
 */
#include "DeviceAccess.h"
#include "PortSetup.h"
#include "RegFileLoad.h"
#include "SetupReport.h"
#include "SetupTestSupport.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// InspectSetup takes only the lock folder, so the prefix reaches it through the environment.
// `saved` is built before setenv, while the caller's value is still there, and lives until
// InspectSetup has returned.
SetupReport Inspect(const std::string& prefix, const std::string& lockDir) {
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    return InspectSetup(lockDir);
}

// Ends each line with a newline, the last one too, so a search for text plus "\n" also proves that
// nothing follows on that line. No lines give "", which is how a report without problems is
// compared.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Changes the first match only, so `from` must carry enough of its surroundings, such as the
// quotes, to hit the right value. Text that is not found fails the test, but the ASSERT returns
// from this helper alone: the file stays as it was and the caller goes on.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = ReadFile(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(path, text);
}

} // namespace

TEST(SetupReport, DescribesAWorkingSetUp) {
    TestDir dir;
    WriteGoodSetup(dir);
    const SetupReport r = Inspect(dir / "p", dir / "locks");
    EXPECT_EQ(Joined(r.problems), "");
    // The report gives the output folder with links resolved, so the expected path is made
    // canonical; the prefix and the COM link are expected as given.
    const std::string real = fs::canonical(dir / "ADCP").string();
    // The stored form is the same path on drive Z: with backslashes and one more at the end:
    // /tmp/t/ADCP is expected as Z:\tmp\t\ADCP\.
    std::string win = real;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(Joined(r.lines),
              "Prefix: " + dir / "p" +
                  "\n"
                  "ADCP COM Port: \"COM1\", COM1 is " +
                  dir / "p/dosdevices/com1" + " -> " + AnyLine() +
                  ", present, openable by this account\n"
                  "ADCP Baud Rate: \"115200\", 115200 baud\n"
                  "Use Software Break: \"1\", wakes the instrument with the text \"=====\"\n"
                  "Current Filename Prefix: missing, kept for the host software; Vantrel does not "
                  "use it\n"
                  "Current Output Directory: \"Z:" +
                  win + "\\\", " + real + ", present and writable\n");
}

TEST(SetupReport, NamesEachProblemWithItsFix) {
    // Each `arrange` breaks one thing in a working set-up, and `problem` is a part of the single
    // message that must result.
    struct Case {
        const char* name;
        std::function<void(const TestDir&)> arrange;
        std::string problem;
    };
    // The table is built before any TestDir exists, so the expected texts leave out the folder's
    // path and begin or end beside it. AnyLine() is called here and again in the loop, and has to
    // name the same device both times. In the number type case, dword:0001c200 is 115200 in
    // hexadecimal, so the type alone is wrong, not the rate.
    const Case cases[] = {
        {"a fresh account: no settings file",
         [](const TestDir& d) { fs::remove(d / "p/user.reg"); },
         "user.reg does not exist: no settings were written in this prefix yet (vantrel-setup "
         "writes them, as does WinRiver when it runs in it), so Vantrel would ask for WinRiver "
         "and close; write the settings with vantrel-setup --port DEVICE --baud RATE --output "
         "DIR"},
        {"a settings file without the key",
         [](const TestDir& d) { WriteFile(d / "p/user.reg", "WINE REGISTRY Version 2\n"); },
         "user.reg holds no \"ADCP COM Port\", so Vantrel will ask for WinRiver and close; write "
         "the settings with vantrel-setup --port DEVICE --baud RATE --output DIR"},
        {"a settings file that is no registry",
         [](const TestDir& d) { WriteFile(d / "p/user.reg", "hello\n"); },
         "user.reg cannot be read (no \"WINE REGISTRY Version 2\" header), so Vantrel would ask "
         "for WinRiver and close"},
        {"a settings file larger than any Wine registry file",
         [](const TestDir& d) { fs::resize_file(d / "p/user.reg", kRegFileLimit + 1); },
         "user.reg cannot be read (" + std::to_string(kRegFileLimit + 1) +
             " bytes, more than the 64 MiB of any Wine registry file; move it away), so "
             "Vantrel would ask for WinRiver and close"},
        {"Wine's machine settings larger than any Wine registry file",
         [](const TestDir& d) {
             // resize_file needs a file that exists, so a small one is written first and then
             // grown to one byte over the limit, the smallest size that must be refused.
             WriteFile(d / "p/system.reg", "WINE REGISTRY Version 2\n");
             fs::resize_file(d / "p/system.reg", kRegFileLimit + 1);
         },
         "system.reg names its device, and it cannot be read (" +
             std::to_string(kRegFileLimit + 1) +
             " bytes, more than the 64 MiB of any Wine registry file; move it away); "
             "vantrel-setup --port DEVICE --com 1 writes both"},
        {"the device is gone",
         [](const TestDir& d) {
             // The old link has to go first, as create_symlink fails on a name that is taken.
             fs::remove(d / "p/dosdevices/com1");
             fs::create_symlink("/dev/ttyUSB97", d / "p/dosdevices/com1");
         },
         "COM1: /dev/ttyUSB97 does not exist; plug the instrument's adapter in, or link COM1 to "
         "its device with vantrel-setup --port DEVICE --com 1 (vantrel-setup --list shows the "
         "serial ports)"},
        {"another program holds the device",
         [](const TestDir& d) {
             // The lock holds only a process id, here that of this running test, so the name in
             // the expected message has to be looked up from the process. Renaming the test
             // program from setup_tests breaks this case.
             WriteFile(d / ("locks/" + LockFileName(AnyLine())),
                       "  " + std::to_string(getpid()) + "\n");
         },
         "COM1: " + AnyLine() + " is held by setup_tests, process " + std::to_string(getpid())},
        {"Wine would make COM1 afresh",
         [](const TestDir& d) { WriteFile(d / "p/system.reg", "WINE REGISTRY Version 2\n"); },
         "system.reg names no device for COM1; vantrel-setup --port DEVICE --com 1 writes both"},
        {"Wine would point COM1 elsewhere",
         [](const TestDir& d) {
             WriteFile(d / "p/system.reg",
                       "WINE REGISTRY Version 2\n[Software\\\\Wine\\\\Ports] 1\n"
                       "\"com1\"=\"/dev/zero\"\n");
         },
         "/dosdevices/com1 at /dev/zero when it next starts in "},
        {"a port number out of range",
         [](const TestDir& d) { ReplaceInFile(d / "p/user.reg", "\"COM1\"", "\"COM0\""); },
         "ADCP COM Port \"COM0\": ports are numbered 1 to 255"},
        {"a baud rate that is no number",
         [](const TestDir& d) { ReplaceInFile(d / "p/user.reg", "\"115200\"", "\"fast\""); },
         "ADCP Baud Rate \"fast\": 'fast' is not a valid integer value; write it with "
         "vantrel-setup --baud RATE"},
        {"no baud rate stored",
         [](const TestDir& d) {
             // Renaming the value makes it missing while the rest of the key stays valid.
             ReplaceInFile(d / "p/user.reg", "\"ADCP Baud Rate\"", "\"Unused\"");
         },
         "ADCP Baud Rate is missing, and Vantrel stops at start-up on it; write it with "
         "vantrel-setup --baud RATE"},
        {"an empty baud rate",
         [](const TestDir& d) { ReplaceInFile(d / "p/user.reg", "\"115200\"", "\"\""); },
         "ADCP Baud Rate is empty, and Vantrel stops at start-up on it"},
        {"a baud rate with an escape sequence",
         [](const TestDir& d) { ReplaceInFile(d / "p/user.reg", "\"115200\"", "\"\x1b[2J\a\""); },
         "ADCP Baud Rate \"\\e[2J\\x07\": '\\e[2J\\x07' is not a valid integer value"},
        {"a baud rate stored as a number type",
         [](const TestDir& d) { ReplaceInFile(d / "p/user.reg", "\"115200\"", "dword:0001c200"); },
         "Invalid data type for 'ADCP Baud Rate'; write it again with vantrel-setup --baud RATE"},
        {"a hardware break over a pseudo-terminal",
         [](const TestDir& d) {
             // The name is part of the match because "1" alone could hit another value.
             ReplaceInFile(d / "p/user.reg", "\"Use Software Break\"=\"1\"",
                           "\"Use Software Break\"=\"0\"");
         },
         "COM1: " + AnyLine() +
             " is a pseudo-terminal, which cannot carry the hardware break: wake the instrument "
             "with text, vantrel-setup --break software"},
        {"the output folder is gone", [](const TestDir& d) { fs::remove(d / "ADCP"); },
         " does not exist, and the run would stop at the capture start; create it, or set "
         "another with vantrel-setup --output DIR"},
        {"no output folder set",
         [](const TestDir& d) {
             ReplaceInFile(d / "p/user.reg", "\"Current Output Directory\"", "\"Unused\"");
         },
         "Current Output Directory is missing, so captures would go to the root of the current "
         "drive"},
    };
    for (const Case& c : cases) {
        TestDir dir;
        WriteGoodSetup(dir);
        c.arrange(dir);
        const SetupReport r = Inspect(dir / "p", dir / "locks");
        // Exactly one problem is allowed, so a fault that sets off a second message fails too. The
        // ASSERT also guards the index below, and ends the test without trying the later cases.
        ASSERT_EQ(r.problems.size(), 1u) << c.name << "\n" << Joined(r.problems);
        EXPECT_NE(r.problems[0].find(c.problem), std::string::npos) << c.name << "\n"
                                                                    << r.problems[0];
    }
}

// Settings written before the port (--baud, --output given alone) are told as the program will
// read them once the port is there; the port is the one problem.
TEST(SetupReport, SettingsStoredWithoutThePortAreToldAndThePortIsTheProblem) {
    TestDir dir;
    PortSettings s;
    s.prefix = dir / "p";
    s.baud = 9600;
    // Over a pseudo-terminal a hardware break is a problem of its own, but with no port stored
    // there is no device to judge, so the missing port stays the only one.
    s.softwareBreak = false;
    // Nothing in this test makes this folder, and fs::canonical below throws if it is missing, so
    // WritePortSettings has to create it.
    s.output = dir / "o";
    WritePortSettings(s);
    const SetupReport r = Inspect(dir / "p", dir / "locks");
    // As other settings are stored, the advice asks for --port alone; a user.reg with no settings
    // is told to give --baud and --output as well.
    EXPECT_EQ(Joined(r.problems),
              dir / "p/user.reg" +
                  " holds no \"ADCP COM Port\", so Vantrel will ask for WinRiver and close; "
                  "write it with vantrel-setup --port DEVICE\n");
    const std::string said = Joined(r.lines);
    for (const std::string& line : std::vector<std::string>{
             "ADCP COM Port: missing\n", "ADCP Baud Rate: \"9600\", 9600 baud\n",
             "Use Software Break: \"0\", wakes the instrument with a break signal\n",
             ", " + fs::canonical(dir / "o").string() + ", present and writable\n"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;

    // A key that holds none of the settings is no settings at all.
    WriteFile(dir / "p/user.reg",
              "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n");
    const SetupReport empty = Inspect(dir / "p", dir / "locks");
    EXPECT_NE(Joined(empty.lines).find("Settings: none in "), std::string::npos)
        << Joined(empty.lines);
    EXPECT_EQ(empty.problems.size(), 1u) << Joined(empty.problems);
}

TEST(SetupReport, ARateOutsideTheUsualTableIsNamedOnItsLineAndIsNoProblem) {
    // The first row writes back the rate already there and serves as the plain case; 4000000 shows
    // that a high rate can still be a usual one.
    const struct {
        const char* stored;
        bool unusual;
    } rows[] = {{"115200", false}, {"14400", true}, {"12345", true}, {"4000000", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        TestDir dir;
        WriteGoodSetup(dir);
        ReplaceInFile(dir / "p/user.reg", "\"115200\"", std::string("\"") + row.stored + "\"");
        const SetupReport r = Inspect(dir / "p", dir / "locks");
        EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
        const std::string line =
            std::string("ADCP Baud Rate: \"") + row.stored + "\", " + row.stored + " baud";
        const std::string said = Joined(r.lines);
        // A usual rate is searched with the newline right after "baud", so an unwanted remark
        // fails the row.
        EXPECT_NE(said.find(row.unusual ? line + ", not one of the usual rates: check that the "
                                                 "instrument uses it\n"
                                        : line + "\n"),
                  std::string::npos)
            << said;
    }
}

TEST(SetupReport, ShowsNoControlCharacterRaw) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain \"text\" \\ and caf\xc3\xa9", "plain \"text\" \\ and caf\xc3\xa9"},
        {"\x1b[31mred\x1b[0m", "\\e[31mred\\e[0m"},
        {std::string("a\0b\a\x7f", 5), "a\\x00b\\x07\\x7f"},
        {"tab\there\r\n", "tab\\there\\r\\n"},
        {"C1 \xc2\x9b"
         "2J \xc2\x85",
         "C1 \\u009b2J \\u0085"},
        {"stray \x9b and \xff", "stray \\x9b and \\xff"},
        {"COM1 \xe2\x80\xae"
         "1moc",
         "COM1 \\u202e1moc"},
        {"\xe2\x80\xaa\xe2\x81\xa6x\xe2\x81\xa9 kept: \xe2\x80\xaf\xe2\x81\xa5",
         "\\u202a\\u2066x\\u2069 kept: \xe2\x80\xaf\xe2\x81\xa5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VisibleText(row.in), row.out) << row.in;

    // Stored values, as --show reads them, in every line and problem.
    TestDir dir;
    WriteGoodSetup(dir);
    // Puts a new value on the line before the output folder, whose name is written back so that
    // its own line stays whole.
    ReplaceInFile(
        dir / "p/user.reg", "\"Current Output Directory\"",
        "\"Current Filename Prefix\"=\"\x1b]0;title\x07\x81\"\n\"Current Output Directory\"");
    // The escaped backslash and closing quote tie the match to the end of the stored path. The
    // changed name is a folder that does not exist, so the value can turn up in a problem as well
    // as in a line.
    ReplaceInFile(dir / "p/user.reg", "ADCP\\\\\"", "AD\x1b[2JCP\\\\\"");
    const SetupReport r = Inspect(dir / "p", dir / "locks");
    const std::string said = Joined(r.lines) + Joined(r.problems);
    EXPECT_NE(said.find("Current Filename Prefix: \"\\e]0;title\\x07\\u0081\""), std::string::npos)
        << said;
    EXPECT_NE(said.find("AD\\e[2JCP"), std::string::npos) << said;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would fail
    // here. DEL, 0x7f, passes this test, so it is looked for separately below.
    for (const char c : said)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << said;
    EXPECT_EQ(said.find('\x7f'), std::string::npos);
}
