// Windows only: no prefix, paths used as they are, COM ports as \\.\COMn.
#include "HostPaths.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(HostPathsWin, NoPrefixAndPathsAsTheyAre) {
    EXPECT_EQ(WinePrefix(), "");
    EXPECT_EQ(ComDevicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(ComDevicePath(12), "\\\\.\\COM12");
    // Slashes, a missing drive and the empty string all pass through unchanged, since the system
    // reads these forms itself.
    for (const char* path : {"C:\\Data\\Runs\\", "c:/Data/Runs", "\\a\\b", "rel\\x", "C:x", ""})
        EXPECT_EQ(HostPath(path), path);
}

TEST(HostPathsWin, DirectoriesByDriveRootedOrRelative) {
    const fs::path dir = MakeTempDir("vantrel-hostpaths");
    fs::create_directory(dir / "Runs");
    std::ofstream(dir / "file.txt") << "x";
    const std::string base = dir.string();
    std::string forward = base;
    for (char& c : forward)
        if (c == '\\')
            c = '/';
    // The cuts below take the first two characters for the drive, so a folder on a network share
    // would make them meaningless.
    ASSERT_EQ(base.substr(1, 2), ":\\") << "the temporary folder has a drive: " << base;
    // From C:\Temp\x this leaves \Temp\x.
    const std::string rootedWithoutDrive = base.substr(2);
    std::string otherCase = base;
    // Bit 0x20 is the only difference between the cases of an ASCII letter: C (0x43) becomes c
    // (0x63).
    otherCase[0] = static_cast<char>(otherCase[0] ^ 0x20);

    struct Case {
        const char* name;
        std::string path;
        bool exists;
    };
    // A rooted path without a drive is on the drive of the current folder.
    const std::string saved = fs::current_path().string();
    // This also gives the relative checks after the table their starting point.
    fs::current_path(dir);
    const Case cases[] = {
        {"folder", base, true},
        {"trailing backslash", base + "\\Runs\\", true},
        {"forward slashes", forward + "/Runs", true},
        {"drive letter in the other case", otherCase, true},
        {"rooted on the current drive", rootedWithoutDrive, true},
        {"root of a drive", base.substr(0, 3), true},
        {"root of the current drive", "\\", true},
        {"file is no directory", base + "\\file.txt", false},
        {"missing", base + "\\Missing", false},
        {"environment text kept literal", "%TEMP%", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.name << ": " << c.path;
    EXPECT_TRUE(DirectoryExists("Runs")) << "relative to the current folder";
    EXPECT_TRUE(DirectoryExists(".\\Runs\\"));
    // Windows does not delete a folder that is some process's current one, so the test leaves it
    // before removing it.
    fs::current_path(saved);
    fs::remove_all(dir);
}

TEST(HostPathsWin, AComPortExistsOnlyWhereTheSystemHasIt) {
    EXPECT_FALSE(ComPortExists(0));
    EXPECT_FALSE(ComPortExists(-1));
    EXPECT_FALSE(ComPortExists(256));
    // The number is within the range, so this result comes from asking the system. It assumes that
    // the machine has no COM199.
    EXPECT_FALSE(ComPortExists(199)) << "no port of that number";
    const char* mapped = std::getenv("VANTREL_TEST_ECHO_COM");
    // The checks above have already run; only the positive one needs a real port, and an empty
    // value counts as unset.
    if (!mapped || !*mapped)
        GTEST_SKIP() << "no COM port to look for: set VANTREL_TEST_ECHO_COM to one that exists";
    EXPECT_TRUE(ComPortExists(std::atoi(mapped)));
}
