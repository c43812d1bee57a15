// Finding capture files in folders, reading them safely, writing the outputs whole.
#include "Files.h"
#include "TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

class TempDir {
public:
    TempDir() { path = MakeTempDir("report-files").string(); }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path p = fs::path(path) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string path;
};

const std::string kCapture = "TS = 25/03/14,10:20:30.50 -\r\n>Total error: 1.37 degrees <<\r\n";

std::vector<std::string> Relative(const std::vector<std::string>& files, const std::string& base) {
    std::vector<std::string> out;
    for (const std::string& f : files)
        out.push_back(fs::relative(f, base).string());
    return out;
}

TEST(FindCaptures, SearchesFoldersRecursivelyForCaptureNames) {
    TempDir dir;
    dir.Write("Vantrel.1.a.txt", kCapture);
    dir.Write("sub/deeper/Vantrel.2.b.txt", kCapture);
    dir.Write("sub/notes.txt", kCapture);
    dir.Write("sub/Vantrel.txt", kCapture);
    dir.Write("sub/vantrel.3.c.txt", kCapture);
    dir.Write("other/Vantrel.4.d.txt.bak", kCapture);
    const std::string named = dir.Write("other/named-by-hand.log", kCapture);
    fs::create_directory_symlink(fs::path(dir.path) / "sub", fs::path(dir.path) / "sub/loop");
    std::vector<Problem> problems;
    const auto files = FindCaptures({dir.path, named, dir.path + "/Vantrel.1.a.txt"}, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(Relative(files, dir.path),
              (std::vector<std::string>{"Vantrel.1.a.txt", "sub/deeper/Vantrel.2.b.txt",
                                        "other/named-by-hand.log"}))
        << "folders searched by name, a file named on the line taken as it is, each file once, "
           "links to folders not followed";
}

TEST(FindCaptures, MissingPathIsAProblem) {
    TempDir dir;
    std::vector<Problem> problems;
    EXPECT_TRUE(FindCaptures({dir.path + "/nothing-here"}, problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, dir.path + "/nothing-here");
    EXPECT_THAT(problems[0].message, HasSubstr("no such file"));
}

TEST(ReadCapture, ProblemsNamePathAndReason) {
    TempDir dir;
    struct Row {
        const char* name;
        std::string path;
        const char* message;
    };
    const std::string fifo = dir.path + "/Vantrel.fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path + "/Vantrel.dangling.txt";
    fs::create_symlink(dir.path + "/gone", link);
    const Row rows[] = {
        {"empty file", dir.Write("Vantrel.e.txt", ""), "empty file, not a capture"},
        {"binary file",
         dir.Write("Vantrel.b.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
         "binary data, not a capture"},
        {"text that is no capture", dir.Write("Vantrel.t.txt", "shopping list\n"), "not a capture"},
        {"a pipe is refused, not waited on", fifo, "not a regular file"},
        {"a folder", dir.path, "not a regular file"},
        {"a dangling link", link, "cannot open: No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ReadResult result = ReadCapture(r.path);
        ASSERT_TRUE(std::holds_alternative<Problem>(result));
        EXPECT_EQ(std::get<Problem>(result).path, r.path);
        EXPECT_THAT(std::get<Problem>(result).message, HasSubstr(r.message));
    }
}

TEST(ReadCapture, UnreadableFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root; the command-line test runs this case as "
                        "another user";
    TempDir dir;
    const std::string path = dir.Write("Vantrel.x.txt", kCapture);
    ::chmod(path.c_str(), 0);
    const ReadResult result = ReadCapture(path);
    ASSERT_TRUE(std::holds_alternative<Problem>(result));
    EXPECT_THAT(std::get<Problem>(result).message, HasSubstr("Permission denied"));
}

TEST(ReadCapture, ReadsRecordAndModificationTime) {
    TempDir dir;
    const std::string path = dir.Write("Vantrel.1.txt", kCapture);
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const ReadResult result = ReadCapture(path);
    ASSERT_TRUE(std::holds_alternative<CaptureFile>(result));
    const CaptureFile& f = std::get<CaptureFile>(result);
    EXPECT_EQ(f.written, 1700000000);
    EXPECT_EQ(f.record.clock, "25/03/14,10:20:30.50");
    EXPECT_EQ(f.record.totalError, "1.37 degrees");
}

TEST(WriteOutput, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string victim = dir.Write("victim.txt", "keep me");
    const std::string out = dir.path + "/report.csv";
    fs::create_symlink(victim, out);
    EXPECT_EQ(WriteOutput(out, "new"), "");
    EXPECT_FALSE(fs::is_symlink(out));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    std::ifstream written(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "new");
}

TEST(WriteOutput, DevicesAndFifosWrittenInPlaceOthersRefused) {
    TempDir dir;
    EXPECT_EQ(WriteOutput("/dev/null", "x"), "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_THAT(WriteOutput("/dev/full", "x"), HasSubstr("No space left on device"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    const std::string link = dir.path + "/to-null";
    fs::create_symlink("/dev/null", link);
    EXPECT_EQ(WriteOutput(link, "x"), "");
    EXPECT_TRUE(fs::is_symlink(link)) << "a link to a device is written through, not replaced";

    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT(WriteOutput(fifo, "x"), HasSubstr("no program is reading this FIFO"))
        << "an error at once, not a wait";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(WriteOutput(fifo, "report"), "");
    char buf[16] = {};
    EXPECT_EQ(::read(reader, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "report");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    EXPECT_THAT(WriteOutput(dir.path, "x"), HasSubstr("is a folder"));
}

TEST(FindCaptures, AFolderPastThePathLimitIsNamed) {
    TempDir dir;
    // Deeper than PATH_MAX, made one step at a time relative to the last folder.
    const std::string part(200, 'd');
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "Vantrel.deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    dir.Write("Vantrel.near.txt", kCapture);
    std::vector<Problem> problems;
    const auto files = FindCaptures({dir.path}, problems);
    EXPECT_EQ(files.size(), 1u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].message, HasSubstr("path longer than the system allows"));
    EXPECT_GT(problems[0].path.size(), 4000u);
    // Removing it needs the same steps; remove_all in the fixture cannot reach that deep.
    fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> fds{fd};
    for (int i = 0; i < 24; ++i)
        fds.push_back(::openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "Vantrel.deep.txt", 0);
    for (int i = 24; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST(WriteOutput, FailureNamesReasonAndLeavesNothing) {
    TempDir dir;
    const std::string error = WriteOutput(dir.path + "/no-such-folder/report.csv", "x");
    EXPECT_THAT(error, HasSubstr("No such file or directory"));
    EXPECT_TRUE(fs::is_empty(dir.path));
}

} // namespace
