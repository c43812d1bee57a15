/*
 * Checks how Windows-style paths and COM port numbers become host paths below a Wine prefix, and
 * how existence is judged on the result. The mapping table works on strings alone; the other tests
 * build a real tree, with dosdevices links such as c: to ../drive_c, and ask for it by its Windows
 * name. They rely on TempPrefix making its own folder the current prefix, so it has to be
 * constructed before the first lookup. For the COM ports a pseudo-terminal stands in as a real
 * character device.
 */
#include "HostPaths.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(MapWinPath, MapsDrivesRootedAndOtherPaths) {
    struct Case {
        const char* name;
        // Bytes in Windows-1252. A literal is split after \xe9 where "es" follows, because the
        // escape would otherwise take the e as a further hex digit.
        const char* win;
        const char* host;
    };
    // clang-format off
    const Case cases[] = {
        {"drive path", "C:\\Data\\Runs\\", "/p/dosdevices/c:/Data/Runs/"},
        {"drive letter lower-cased", "X:\\a\\b", "/p/dosdevices/x:/a/b"},
        {"lower-case drive kept", "d:\\x", "/p/dosdevices/d:/x"},
        {"drive root", "C:\\", "/p/dosdevices/c:/"},
        {"drive with forward slash", "C:/a", "/p/dosdevices/c:/a"},
        {"rooted without drive", "\\a\\b", "/a/b"},
        {"relative", "a\\b", "a/b"},
        {"drive-relative used as it stands", "C:x\\y", "C:x/y"},
        {"bare drive used as it stands", "C:", "C:"},
        {"digit is no drive", "1:\\a", "1:/a"},
        {"empty", "", ""},
        {"Windows-1252 text becomes UTF-8", "C:\\Daten\\\xe9t\xe9",
         "/p/dosdevices/c:/Daten/\xc3\xa9t\xc3\xa9"},
        {"beyond latin-1 too", "C:\\\x8cuvres \x80", "/p/dosdevices/c:/\xc5\x92uvres \xe2\x82\xac"},
        {"rooted path converted too", "\\Donn\xe9" "es", "/Donn\xc3\xa9" "es"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(MapWinPath(c.win, "/p"), c.host) << c.name;
}

TEST(WinePrefix, ComesFromWineprefixElseHome) {
    TempPrefix prefix;
    EXPECT_EQ(WinePrefix(), prefix.Dir().string());
    setenv("WINEPREFIX", "/some/prefix//", 1);
    EXPECT_EQ(WinePrefix(), "/some/prefix") << "trailing slashes dropped";
    setenv("HOME", "/home/someone", 1);
    // An empty value counts as unset and must not yield an empty prefix, which would put
    // dosdevices at the root.
    setenv("WINEPREFIX", "", 1);
    EXPECT_EQ(WinePrefix(), "/home/someone/.wine");
    unsetenv("WINEPREFIX");
    EXPECT_EQ(WinePrefix(), "/home/someone/.wine");
    // HostPath looks the prefix up again for this call, and neither the prefix nor an e: entry has
    // to exist for the mapping.
    EXPECT_EQ(HostPath("E:\\x"), "/home/someone/.wine/dosdevices/e:/x");
}

TEST(DirectoryExists, FollowsTheDriveLinkAndWantsADirectory) {
    TempPrefix prefix;
    fs::create_directories(prefix.Dir() / "drive_c" / "Data" / "Runs");
    fs::create_directories(prefix.Dir() / "dosdevices");
    // A relative target is read from the folder that holds the link, so ../drive_c leads from
    // dosdevices to the prefix's own drive_c.
    fs::create_directory_symlink("../drive_c", prefix.Dir() / "dosdevices" / "c:");
    prefix.WriteFile("drive_c/Data/file.txt", "x");
    fs::create_directory_symlink(prefix.Dir() / "drive_c" / "Data",
                                 prefix.Dir() / "drive_c" / "linked");

    EXPECT_EQ(HostPath("C:\\Data"), (prefix.Dir() / "dosdevices" / "c:" / "Data").string());
    EXPECT_TRUE(DirectoryExists("C:\\Data\\Runs\\"));
    // The lower-case letter reaches the same c: entry, as the mapping lower-cases drives before
    // the disk is asked.
    EXPECT_TRUE(DirectoryExists("c:\\Data"));
    EXPECT_TRUE(DirectoryExists("C:\\"));
    EXPECT_TRUE(DirectoryExists("C:\\linked\\Runs")) << "links are followed";
    EXPECT_FALSE(DirectoryExists("C:\\Data\\file.txt")) << "a file is no directory";
    EXPECT_FALSE(DirectoryExists("C:\\Data\\Missing"));
    EXPECT_FALSE(DirectoryExists("D:\\Data")) << "no such drive";
    // Percent signs are ordinary characters: the text is taken as a relative path and no variable
    // is expanded.
    EXPECT_FALSE(DirectoryExists("%TEMP%\\Data"));
    EXPECT_FALSE(DirectoryExists(""));

    // With backslashes for slashes, the absolute host path becomes a rooted Windows path. It maps
    // back to itself with no prefix in front, so the folder is found without any drive entry.
    std::string rooted = (prefix.Dir() / "drive_c" / "Data").string();
    for (char& ch : rooted)
        if (ch == '/')
            ch = '\\';
    EXPECT_TRUE(DirectoryExists(rooted)) << "rooted path without a drive";
}

TEST(ResolveHostPath, TakesLinksAndDotsAsTheKernelDoes) {
    TempPrefix dir;
    // The temporary folder may itself lie behind a link. The results are fully resolved, so the
    // expected paths have to start from the resolved form too.
    const std::string d = fs::canonical(dir.Dir()).string();
    fs::create_directories(d + "/deep/inner");
    fs::create_symlink(d + "/deep/inner", d + "/abs");
    fs::create_symlink("deep/inner", d + "/rel");
    // Read from deep/inner, ../.. is the top folder again, so abs/up/deep goes to deep/inner, then
    // to the top, then to deep.
    fs::create_symlink("../..", d + "/deep/inner/up");
    fs::create_symlink("loop", d + "/loop");
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    // A ".." applies to where a link leads, not to its written name: abs/../x goes to deep/inner,
    // up to deep, then to deep/x, where cutting the text would give x at the top. At the root ".."
    // stays at the root, and a missing part is simply taken away by it.
    const Case cases[] = {
        {"a plain path", d + "/deep/inner", d + "/deep/inner"},
        {"dots and doubled slashes", d + "//./deep/./inner/", d + "/deep/inner"},
        {"an absolute link, then ..", d + "/abs/../x", d + "/deep/x"},
        {"a relative link, then ..", d + "/rel/../x", d + "/deep/x"},
        {"a link inside a link's target", d + "/abs/up/deep", d + "/deep"},
        {"a missing part taken back by ..", d + "/new/../rel/..", d + "/deep"},
        {"below a missing part, kept as written", d + "/new/a/../b", d + "/new/b"},
        {"above the root", "/../../" + d.substr(1) + "/rel", d + "/deep/inner"},
        {"relative to the working folder", "rel/../y", d + "/deep/y"},
    };
    // The working folder belongs to the whole process, so it is put back after the relative row.
    const fs::path was = fs::current_path();
    fs::current_path(d);
    for (const Case& c : cases) {
        const ResolvedHostPath resolved = ResolveHostPath(c.path);
        EXPECT_EQ(resolved.path, c.expected) << c.name;
        EXPECT_EQ(resolved.error, "") << c.name;
    }
    fs::current_path(was);
    const ResolvedHostPath loop = ResolveHostPath(d + "/loop/x");
    // A failure shows as an empty path together with a text that names the path as it was passed
    // in.
    EXPECT_EQ(loop.path, "") << "a link that leads to itself";
    EXPECT_EQ(loop.error, d + "/loop/x: too many levels of symbolic links");
}

TEST(ShownHostPath, ResolvesTheDriveLinksAndKeepsWhatIsMissingAndTheClosingSlash) {
    TempPrefix prefix;
    // Successful results are compared with the resolved folder, but the fallback for a loop keeps
    // the prefix as given, hence prefix.Dir() there.
    const std::string p = fs::canonical(prefix.Dir()).string();
    fs::create_directories(prefix.Dir() / "drive_c" / "Data");
    fs::create_directories(prefix.Dir() / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix.Dir() / "dosdevices" / "c:");
    fs::create_directory_symlink("/", prefix.Dir() / "dosdevices" / "z:");
    fs::create_symlink("loop", prefix.Dir() / "drive_c" / "loop");
    EXPECT_EQ(ShownHostPath("C:\\Data\\"), p + "/drive_c/Data/");
    EXPECT_EQ(ShownHostPath("C:\\Runs\\..\\Data"), p + "/drive_c/Data") << "missing, then ..";
    EXPECT_EQ(ShownHostPath("Z:\\no-such-folder\\ADCP2\\"), "/no-such-folder/ADCP2/");
    // The link z: resolves to "/" and the closing slash is kept, yet the two must not add up to
    // "//".
    EXPECT_EQ(ShownHostPath("Z:\\"), "/");
    EXPECT_EQ(ShownHostPath("C:\\loop\\x"), prefix.Dir().string() + "/dosdevices/c:/loop/x")
        << "as mapped, when it cannot be resolved";

    // A file's folder is resolved, its name kept: a link there is what a message tells of.
    fs::create_symlink("/etc/passwd", prefix.Dir() / "drive_c" / "Data" / "V.txt");
    const std::string mapped = prefix.Dir().string() + "/dosdevices";
    EXPECT_EQ(ShownHostFile(mapped + "/c:/Data/V.txt"), p + "/drive_c/Data/V.txt");
    EXPECT_EQ(ShownHostFile(mapped + "/z:/no-such-folder/V.txt"), "/no-such-folder/V.txt");
    // The folder part runs into the loop and cannot be resolved, so the whole path comes back
    // unchanged.
    EXPECT_EQ(ShownHostFile(mapped + "/c:/loop/V.txt"), mapped + "/c:/loop/V.txt");
    // A bare name has no folder to resolve and is not made absolute.
    EXPECT_EQ(ShownHostFile("V.txt"), "V.txt");
}

TEST(PlainFileExists, OnlyARegularFileWithOneNameCounts) {
    TempPrefix prefix;
    fs::create_directories(prefix.Dir() / "drive_c" / "Data" / "folder");
    fs::create_directories(prefix.Dir() / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix.Dir() / "dosdevices" / "c:");
    const fs::path data = prefix.Dir() / "drive_c" / "Data";
    prefix.WriteFile("drive_c/Data/run.txt", "x");
    prefix.WriteFile("drive_c/Data/shared.txt", "x");
    // A hard link raises the link count of the file itself to 2, so both names fail, the first one
    // included.
    fs::create_hard_link(data / "shared.txt", data / "second-name.txt");
    // The target would count as plain on its own, so a false result shows that the last link is
    // not followed.
    fs::create_symlink(data / "run.txt", data / "link.txt");
    fs::create_symlink(data / "missing.txt", data / "dangling.txt");
    // Opening a FIFO for reading waits for a writer, so a check that opened the file first would
    // hang here.
    ASSERT_EQ(mkfifo((data / "fifo.txt").c_str(), 0600), 0);

    const struct {
        const char* name;
        bool plain;
    } rows[] = {{"run.txt", true},   {"shared.txt", false},   {"second-name.txt", false},
                {"link.txt", false}, {"dangling.txt", false}, {"fifo.txt", false},
                {"folder", false},   {"missing.txt", false}};
    for (const auto& row : rows)
        EXPECT_EQ(PlainFileExists(std::string("C:\\Data\\") + row.name), row.plain) << row.name;
}

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_prefix.Dir() / "dosdevices");
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        // The slave side can be opened only after grantpt and unlockpt, in this order.
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        // ptsname returns a static buffer that a later call overwrites, so the name is copied.
        m_slave = ptsname(m_master);
    }
    // Also runs when an assertion in SetUp failed, in which case m_master may still be -1.
    void TearDown() override {
        if (m_master >= 0)
            close(m_master);
    }
    fs::path DosDevice(const char* name) const { return m_prefix.Dir() / "dosdevices" / name; }

    TempPrefix m_prefix;
    int m_master = -1;
    std::string m_slave;
};

TEST_F(ComPortTest, DevicePathPrefersThePrefixEntry) {
    fs::create_symlink(m_slave, DosDevice("com1"));
    fs::create_symlink("/nonexistent/device", DosDevice("com10"));
    EXPECT_EQ(ComDevicePath(1), DosDevice("com1").string());
    EXPECT_EQ(ComDevicePath(10), DosDevice("com10").string())
        << "a dangling link is still the entry";
    // Without an entry in dosdevices, port n falls back to /dev/ttyS(n-1), as COM numbers start at
    // 1 and ttyS at 0: port 3 gives ttyS2.
    EXPECT_EQ(ComDevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(ComDevicePath(255), "/dev/ttyS254");
}

TEST_F(ComPortTest, PortExistsOnlyAsACharacterDevice) {
    fs::create_symlink(m_slave, DosDevice("com1"));
    m_prefix.WriteFile("dosdevices/com2", "not a device");
    fs::create_symlink("/nonexistent/device", DosDevice("com3"));
    fs::create_directory(DosDevice("com4"));
    // com5 leads to com1 and from there to the terminal; what counts is the device at the end of
    // the chain.
    fs::create_symlink(DosDevice("com1"), DosDevice("com5"));

    EXPECT_TRUE(ComPortExists(1)) << "link to a pseudo-terminal";
    EXPECT_FALSE(ComPortExists(2)) << "regular file";
    EXPECT_FALSE(ComPortExists(3)) << "dangling link";
    EXPECT_FALSE(ComPortExists(4)) << "directory";
    EXPECT_TRUE(ComPortExists(5)) << "chain of links";
    // The numbers on either side of the range 1 to 255 are no ports.
    EXPECT_FALSE(ComPortExists(0));
    EXPECT_FALSE(ComPortExists(-1));
    EXPECT_FALSE(ComPortExists(256));
}
