/*
 * Writes port settings into throwaway Wine prefixes with WritePortSettings and checks what is left
 * on disk. Most tests start from Settings(), which fills in what would otherwise depend on the
 * machine, and change the fields they are about. The result is then checked from two sides: as
 * bytes, links and file modes, and through ReadSettings and HostPathIn, which use the program's
 * own registry reader and path lookup. Refusals are checked by comparing snapshots of the folder
 * taken before and after. The reading helpers put the prefix into WINEPREFIX for the length of a
 * call, so they depend on the process environment.
 */
#include "BigRegFile.h"
#include "HostPaths.h"
#include "PortSetup.h"
#include "RegFileLoad.h"
#include "Registry.h"
#include "SetupTestSupport.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace std::string_literals;

namespace {

// The values are kept as the text the reader returns, so a test sees "115200" or "0" and not a
// converted number. The order of the members matters: ReadSettings fills them by position.
struct ReadBack {
    std::string port, baud, softwareBreak, filePrefix, output;
};

// The settings as the program reads them, with its own reader, from `prefix`.
ReadBack ReadSettings(const std::string& prefix) {
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    TRegistry reg;
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and this function has to
    // return one. If the key cannot be opened the failure is recorded and the reads still run.
    EXPECT_TRUE(reg.OpenKeyReadOnly("\\Software\\Rd Instruments\\WinRiver\\Settings"));
    return {reg.ReadString("ADCP COM Port"), reg.ReadString("ADCP Baud Rate"),
            reg.ReadString("Use Software Break"), reg.ReadString("Current Filename Prefix"),
            reg.ReadString("Current Output Directory")};
}

// HostPath takes the prefix from WINEPREFIX, so the variable is set around the call. This is the
// way back from the stored Windows path to a folder on disk.
std::string HostPathIn(const std::string& prefix, const std::string& winPath) {
    SavedEnv saved("WINEPREFIX");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    return HostPath(winPath);
}

// The host path's text with "/" turned into "\", as a Windows path spells it.
std::string Backslashed(const std::string& path) {
    // Changes the separators and nothing else. It does not convert UTF-8 to the program's 8-bit
    // text, so it suits paths in plain ASCII.
    std::string out = path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// The port number, the baud rate and the software break are not set here. A later test shows what
// that means: the port becomes COM1, while a baud rate not given leaves the stored one alone.
PortSettings Settings(const std::string& prefix) {
    PortSettings s;
    s.prefix = prefix;
    s.device = AnyLine(); // a serial device every account may open
    // A folder that does not exist, so no stable name is found and com1 links to the device as
    // given. With the machine's real folder the link target could depend on the adapters plugged
    // in.
    s.byIdDir = "/nonexistent";
    // A fixed time, so that whatever is stamped with it is the same in each run.
    s.now = 1700000000;
    return s;
}

} // namespace

TEST(PortSetup, MakesAFreshPrefixThatTheProgramReads) {
    TestDir dir;
    const std::string prefix = dir / "boat-a";
    PortSettings s = Settings(prefix);
    s.com = 3;
    s.baud = 115200;
    s.softwareBreak = false;
    s.output = dir / "home/ADCP";
    const PortSetupResult result = WritePortSettings(s);

    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com3"), AnyLine());
    // The C: link is relative to dosdevices, so it leads to the drive_c beside it wherever the
    // prefix lies; Z: leads to the root of the file system.
    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/z:"), "/");
    EXPECT_TRUE(fs::is_directory(prefix + "/drive_c"));
    EXPECT_TRUE(fs::is_directory(dir / "home/ADCP"));
    EXPECT_TRUE(ReadFile(prefix + "/user.reg").starts_with("WINE REGISTRY Version 2\n"));

    const ReadBack read = ReadSettings(prefix);
    EXPECT_EQ(read.port, "COM3");
    EXPECT_EQ(read.baud, "115200");
    EXPECT_EQ(read.softwareBreak, "0");
    // The temporary folder may itself lie behind a link, so the expected text is built from the
    // resolved path. With /tmp/t/home/ADCP the stored value would be Z:\tmp\t\home\ADCP\, closing
    // backslash included.
    const std::string real = fs::canonical(dir / "home/ADCP").string();
    EXPECT_EQ(read.output, "Z:" + Backslashed(real) + "\\");
    EXPECT_EQ(result.outputDir, read.output);
    // The round trip: the stored Windows path, looked up as the program does it, has to lead to
    // the folder that was made.
    EXPECT_EQ(fs::canonical(HostPathIn(prefix, read.output)).string(), real);
    EXPECT_EQ(result.comLink, prefix + "/dosdevices/com3");

    // A folder inside the prefix's C: drive is named through C:.
    PortSettings again = Settings(prefix);
    again.output = prefix + "/drive_c/Runs";
    again.softwareBreak = true;
    WritePortSettings(again);
    const ReadBack second = ReadSettings(prefix);
    EXPECT_EQ(second.output, "C:\\Runs\\");
    EXPECT_EQ(second.softwareBreak, "1");
    EXPECT_EQ(second.baud, "115200") << "a value not given keeps its stored value";
    EXPECT_EQ(second.port, "COM1");
    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com3"), AnyLine()) << "COM3 is left alone";
}

TEST(PortSetup, OutputDirectoryReadsBackExactlyWhateverItsName) {
    struct Case {
        const char* name;
        std::string folder;   // UTF-8, as on disk
        std::string expected; // the program's 8-bit text (Windows-1252) after "C:\"
    };
    // The bytes change length on the way: é is c3 a9 on disk and e9 in Windows-1252, Œ goes from
    // c5 92 to 8c, and € from e2 82 ac to 80. The literals are split because a hex escape takes in
    // each hex digit that follows, and the "e" of "es" is one.
    const Case cases[] = {
        {"spaces and a quote", "Runs \"2026\" 'a'", "Runs \"2026\" 'a'"},
        {"nested with dots", "a.b/c d", "a.b\\c d"},
        {"letters beyond ASCII",
         "Donn\xc3\xa9"
         "es",
         "Donn\xe9"
         "es"},
        {"euro and OE ligature", "\xc5\x92uvres \xe2\x82\xac",
         "\x8c"
         "uvres \x80"},
    };
    for (const Case& c : cases) {
        TestDir dir;
        const std::string prefix = dir / "p";
        PortSettings s = Settings(prefix);
        s.output = prefix + "/drive_c/" + c.folder;
        WritePortSettings(s);
        const ReadBack read = ReadSettings(prefix);
        EXPECT_EQ(read.output, "C:\\" + c.expected + "\\") << c.name;
        std::error_code ec;
        // With the error code, a path that cannot be resolved gives an empty path and so a failed
        // comparison that names the case, instead of an exception that would end the test.
        EXPECT_EQ(fs::canonical(HostPathIn(prefix, read.output), ec),
                  fs::canonical(prefix + "/drive_c/" + c.folder))
            << c.name << ": the program finds the folder";
    }
}

TEST(PortSetup, KeepsEveryOtherByteOfTheFileAndItsMode) {
    TestDir dir;
    const std::string prefix = dir / "p";
    // Full of things a rewrite from parsed values would lose: CRLF line ends, spaces around an
    // equals sign, a comment between values, a value continued on a second line, and a section the
    // tool has no business with.
    const std::string before = "WINE REGISTRY Version 2\r\n"
                               ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\r\n"
                               "\r\n"
                               "#arch=win64\r\n"
                               "\r\n"
                               "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1699999999\r\n"
                               "#time=1da1747c66d0000\r\n"
                               "\"ADCP Baud Rate\"   =   \"9600\"\r\n"
                               "; the host software's own comment\r\n"
                               "\"ADCP COM Port\"=\"COM4\"\r\n"
                               "\"Current Filename Prefix\"=\"BOAT\"\r\n"
                               "\"Current Output Directory\"=\"C:\\\\Data\\\\\"\r\n"
                               "\"Use Software Break\"=\"1\"\r\n"
                               "\r\n"
                               "[Software\\\\Wine\\\\Fonts] 1699999999\r\n"
                               "\"LogPixels\"=dword:00000060\r\n"
                               "\"Name\"=hex(2):41,00,\\\r\n"
                               "  42,00,00,00\r\n";
    WriteFile(prefix + "/user.reg", before);
    fs::permissions(prefix + "/user.reg",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    PortSettings s = Settings(prefix);
    s.baud = 57600;
    WritePortSettings(s);

    // The expected file is the old text with two values exchanged; "9600" and "COM4" take six
    // characters each with their quotes. The key's time stays 1699999999 although the settings say
    // 1700000000, so the stamp is one of the bytes that are kept.
    std::string expected = before;
    expected.replace(expected.find("\"9600\""), 6, "\"57600\"");
    // No port was given, so COM1 takes the place of the stored COM4.
    expected.replace(expected.find("\"COM4\""), 6, "\"COM1\"");
    EXPECT_EQ(ReadFile(prefix + "/user.reg"), expected);
    // The mode differs from what a new file would usually get, so it is still there only if the
    // tool carries it over.
    EXPECT_EQ(fs::status(prefix + "/user.reg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const ReadBack read = ReadSettings(prefix);
    EXPECT_EQ(read.filePrefix, "BOAT");
    EXPECT_EQ(read.output, "C:\\Data\\");
    EXPECT_EQ(read.softwareBreak, "1");
    // Looks for names that begin with "user.reg.", as a working copy beside the file would;
    // user.reg itself lacks the last dot and does not match.
    for (const auto& entry : fs::directory_iterator(prefix))
        EXPECT_FALSE(entry.path().filename().string().starts_with("user.reg."))
            << "left behind: " << entry.path();
}

// The file is read through twice and copied, never held: a user.reg twice the size of the memory
// the tool may take changes as a small one does, every byte outside the value kept.
TEST(PortSetup, AFileLargerThanTheMemoryAllowedChangesAsASmallOneDoes) {
#ifdef VANTREL_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(prefix);
    // Blank lines and many keys; the reader's own test takes every filler.
    const std::vector<BigRegFile> rows = BigRegFiles();
    for (const BigRegFile& row : {rows[0], rows[1]}) {
        // The same generator makes the starting file and the expected one, and the baud rate is
        // the one argument that differs. A byte changed elsewhere therefore shows in the
        // comparison.
        ASSERT_TRUE(WriteBigRegFile(prefix + "/user.reg", row, "9600")) << row.name;
        ASSERT_TRUE(WriteBigRegFile(dir / "expected.reg", row, "57600")) << row.name;
        // The write runs under the memory limit, while making the files and comparing them stay
        // outside it. The comparison reads both files whole and would not fit.
        EXPECT_TRUE(RunsWithin(kReaderHeadroom, [&] {
            PortSettings s = Settings(prefix);
            // With no device the port is not written, so the baud rate is the one change and the
            // result can match the generated file.
            s.device.clear();
            s.baud = 57600;
            WritePortSettings(s);
            return true;
        })) << row.name;
        // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both files on a failure, and
        // they are very large.
        EXPECT_TRUE(ReadFile(prefix + "/user.reg") == ReadFile(dir / "expected.reg")) << row.name;
        fs::remove(dir / "expected.reg");
    }
}

TEST(PortSetup, PinsThePortInWinesMachineSettingsWhereWineHasThem) {
    TestDir dir;
    const std::string prefix = dir / "p";
    const std::string machine = "WINE REGISTRY Version 2\n"
                                ";; All keys relative to \\\\Machine\n"
                                "\n"
                                "#arch=win64\n"
                                "\n"
                                "[Software\\\\Wine\\\\Ports] 1797321022\n"
                                "#time=1dd8c68f016b6d2\n"
                                "\n"
                                "[System\\\\Other] 1797321022\n"
                                "\"a\"=\"b\"\n";
    WriteFile(prefix + "/system.reg", machine);
    // Owner access alone, so that a replaced file with the usual wider mode would be noticed
    // below.
    fs::permissions(prefix + "/system.reg", fs::perms::owner_read | fs::perms::owner_write);
    PortSettings s = Settings(prefix);
    s.com = 2;
    WritePortSettings(s);
    std::string expected = machine;
    // The "#time" line is 22 characters long with its newline: 6 for "#time=", 15 for the number
    // and 1 for the line end. The new value therefore belongs directly after it, before the blank
    // line that closes the section.
    expected.insert(expected.find("#time=1dd8c68f016b6d2\n") + 22,
                    "\"COM2\"=\"" + AnyLine() + "\"\n");
    EXPECT_EQ(ReadFile(prefix + "/system.reg"), expected);
    EXPECT_EQ(fs::status(prefix + "/system.reg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefix))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the exact
    // comparison. The list has no .vantrel-setup.lock, so the tool's lock file must be gone as
    // well as any working copy.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dosdevices", "drive_c", "system.reg", "user.reg"}))
        << "nothing left beside them";

    // Without Wine's machine settings there is nothing to pin, and none are made.
    WritePortSettings(Settings(dir / "fresh"));
    EXPECT_FALSE(fs::exists(dir / "fresh/system.reg"));
}

TEST(PortSetup, LinksTheStableNameOfTheDevice) {
    TestDir dir;
    const std::string byId = dir / "by-id";
    fs::create_directories(byId);
    const PtyLine adapter, other, unnamed;
    // Relative, as udev makes them, whatever the depth of the test's folder.
    fs::create_symlink(fs::path(adapter.Path()).lexically_relative(fs::canonical(byId)),
                       byId + "/usb-FTDI_FT232R_A1B2-if00-port0");
    // An absolute link, where the one for the first adapter is relative. Both forms have to be
    // resolved to the device before names are compared.
    fs::create_symlink(other.Path(), byId + "/usb-Other-if00");
    const std::string viaLink = dir / "my-link";
    fs::create_symlink(adapter.Path(), viaLink);

    struct Case {
        const char* name;
        std::string device;
        std::string target;
    };
    const Case cases[] = {
        {"the device itself", adapter.Path(), byId + "/usb-FTDI_FT232R_A1B2-if00-port0"},
        {"a link of one's own to it", viaLink, byId + "/usb-FTDI_FT232R_A1B2-if00-port0"},
        {"the stable name as given", byId + "/usb-Other-if00", byId + "/usb-Other-if00"},
        {"no stable name", unnamed.Path(), unnamed.Path()},
    };
    // The cases share one prefix, so from the second on com1 exists already and has to be
    // replaced. The returned target and the link on disk are compared separately, since the one
    // could be right and the other stale.
    for (const Case& c : cases) {
        PortSettings s = Settings(dir / "p");
        s.device = c.device;
        s.byIdDir = byId;
        EXPECT_EQ(WritePortSettings(s).linkTarget, c.target) << c.name;
        EXPECT_EQ(fs::read_symlink(dir / "p/dosdevices/com1"), c.target) << c.name;
    }
}

TEST(PortSetup, RefusesAndLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        // Prepares the folder, changes the settings, or both. It runs before the snapshot, so what
        // it makes counts as the state to be preserved.
        std::function<void(const TestDir&, PortSettings&)> arrange;
        std::string message;
    };
    // The last two names fail for different reasons: e6 95 b0 is proper UTF-8 for a character that
    // Windows-1252 lacks, while a lone e9 at the end of a name starts a UTF-8 sequence that is not
    // completed.
    const Case cases[] = {
        {"a device that does not exist",
         [](const TestDir&, PortSettings& s) { s.device = "/dev/ttyUSB97"; },
         "/dev/ttyUSB97: no such device; is the adapter plugged in?"},
        {"a plain file as device",
         [](const TestDir& d, PortSettings& s) {
             WriteFile(d / "file", "");
             s.device = d / "file";
         },
         "is not a character device"},
        {"user.reg that is a link",
         [](const TestDir& d, PortSettings&) {
             WriteFile(d / "elsewhere.reg", "WINE REGISTRY Version 2\n");
             fs::create_directories(d / "p");
             fs::create_symlink(d / "elsewhere.reg", d / "p/user.reg");
         },
         "user.reg is a symbolic link"},
        {"user.reg that is no registry file",
         [](const TestDir& d, PortSettings&) { WriteFile(d / "p/user.reg", "REGEDIT4\n"); },
         "is not a Wine registry file"},
        {"user.reg that is a folder",
         [](const TestDir& d, PortSettings&) { fs::create_directories(d / "p/user.reg"); },
         "user.reg is not a regular file"},
        {"user.reg larger than any Wine registry file",
         [](const TestDir& d, PortSettings&) {
             WriteFile(d / "p/user.reg", "WINE REGISTRY Version 2\n");
             // Extends the file to one byte past the limit without writing the content, so an
             // oversized file costs little to make. The valid header stays in front, so the size
             // is the reason for the refusal and not the format.
             fs::resize_file(d / "p/user.reg", kRegFileLimit + 1);
         },
         "/p/user.reg: " + std::to_string(kRegFileLimit + 1) +
             " bytes, more than the 64 MiB of any Wine registry file; move it away and try "
             "again"},
        {"Wine's machine settings larger than any Wine registry file",
         [](const TestDir& d, PortSettings&) {
             WriteFile(d / "p/system.reg", "WINE REGISTRY Version 2\n");
             fs::resize_file(d / "p/system.reg", kRegFileLimit + 1);
         },
         "/p/system.reg: " + std::to_string(kRegFileLimit + 1) + " bytes, more than the 64 MiB"},
        {"Wine's machine settings that are no registry file",
         [](const TestDir& d, PortSettings&) { WriteFile(d / "p/system.reg", "garbage\n"); },
         "system.reg is not a Wine registry file"},
        {"a link at the lock's name",
         [](const TestDir& d, PortSettings&) {
             WriteFile(d / "elsewhere", "");
             fs::create_directories(d / "p");
             fs::create_symlink(d / "elsewhere", d / "p/.vantrel-setup.lock");
         },
         ".vantrel-setup.lock is a symbolic link"},
        {"a COM entry that is no link",
         [](const TestDir& d, PortSettings&) { WriteFile(d / "p/dosdevices/com1", "x"); },
         "com1 is there and is not a link"},
        {"an output folder that no drive names",
         [](const TestDir& d, PortSettings& s) {
             // Builds a prefix whose Z: leads to "mnt" and not to the root. The output folder lies
             // under neither drive_c nor mnt, so no Windows path can name it.
             fs::create_directories(d / "p/dosdevices");
             fs::create_directories(d / "p/drive_c");
             fs::create_directories(d / "mnt");
             fs::create_symlink("../drive_c", d / "p/dosdevices/c:");
             fs::create_symlink(d / "mnt", d / "p/dosdevices/z:");
             s.output = d / "home/new/ADCP";
         },
         "no drive of"},
        {"an output folder with a backslash in its name",
         [](const TestDir& d, PortSettings& s) { s.output = d / "p/drive_c/a\\b"; },
         "holds \"\\\""},
        {"an output folder whose name Vantrel cannot hold",
         [](const TestDir& d, PortSettings& s) { s.output = d / "p/drive_c/\xe6\x95\xb0"; },
         "characters that Vantrel cannot use"},
        {"an output folder name that is not UTF-8",
         [](const TestDir& d, PortSettings& s) { s.output = d / "p/drive_c/caf\xe9"; },
         "characters that Vantrel cannot use"},
    };
    for (const Case& c : cases) {
        TestDir dir;
        PortSettings s = Settings(dir / "p");
        s.baud = 9600;
        c.arrange(dir, s);
        // Covers the whole test folder and not just the prefix. It thus also catches a write
        // through one of the planted links, or an output folder made before the refusal; where
        // nothing was arranged, the prefix itself must not appear.
        const auto before = Snapshot(dir.Path());
        try {
            WritePortSettings(s);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const SetupError& e) {
            // The expected text may stand anywhere in the message, as many messages begin with a
            // path that changes from run to run.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.name;
        }
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.name << ": something was left changed";
    }
}

// The resolving itself is the platform's (ResolveHostPath); set-up refuses what stops it.
TEST(PortSetup, ResolvesPathsAsThePlatformDoesAndRefusesALinkLoop) {
    TestDir dir;
    // The results are compared as text, so links in the path of the temporary folder are resolved
    // beforehand.
    const std::string d = fs::canonical(dir.Path()).string();
    fs::create_directories(d + "/deep/inner");
    fs::create_symlink("deep/inner", d + "/rel");
    fs::create_symlink("loop", d + "/loop");
    // The link is followed before ".." is applied: rel leads to deep/inner, one step up is deep,
    // and the result is deep/x. Shortening the text alone would drop "rel/.." and give x at the
    // top. The last part need not exist.
    EXPECT_EQ(ResolvePath(d + "/rel/../x"), d + "/deep/x");
    EXPECT_THROW(ResolvePath(d + "/loop/x"), SetupError) << "a link that leads to itself";
}
