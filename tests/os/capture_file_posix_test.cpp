/*
 * Checks CaptureFile on real files in a temporary folder made for each test: which bytes are on
 * disk while the file is still open, who may hold it, and what a failure reports. Tests drive
 * Create, Append, Write, TakeBack and Close, and read the file back through a separate descriptor,
 * so data still held in a buffer or a file emptied by mistake shows up. A failed open throws
 * EInOutError, whose message CreateError hands back as text; a failed write returns false and
 * leaves its cause in LastError.
 */
#include "CaptureFile.h"
#include "Exceptions.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class CaptureFileTest : public testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("capture"); }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PathOf(const char* name) const { return (m_dir / name).string(); }

    static void Put(const std::string& path, const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the caller goes on.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Read through a descriptor of our own, as another reader of the file would.
    static std::string Read(const std::string& path) {
        // A file that cannot be opened gives a marker text, so a comparison with "" fails for a
        // missing file instead of passing.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "<cannot open>";
        std::string content;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return content;
    }

    // Returns the message of the EInOutError that Create throws, or "" when Create succeeds. An
    // exception of another type passes through and fails the test.
    static std::string CreateError(CaptureFile& file, const std::string& path) {
        try {
            file.Create(path);
        } catch (const EInOutError& e) {
            return e.Message();
        }
        return "";
    }

    fs::path m_dir;
};

// Bytes written ahead that turn out to come after the capture's end are taken back; the next
// write goes on where the kept part ends; more than was written leaves the file empty.
TEST_F(CaptureFileTest, TakeBackRemovesTheLastBytesWritten) {
    const std::string path = PathOf("ahead.txt");
    CaptureFile file;
    file.Create(path);
    // 13 bytes: 7 for the reply with its line end, 6 for ">after", which the next call takes back.
    ASSERT_TRUE(file.Write("reply\r\n>after", 13));
    EXPECT_TRUE(file.TakeBack(6));
    EXPECT_EQ(Read(path), "reply\r\n");
    ASSERT_TRUE(file.Write("X", 1));
    EXPECT_EQ(Read(path), "reply\r\nX");
    // Only 8 bytes are left here, so 100 is more than the file holds.
    EXPECT_TRUE(file.TakeBack(100));
    EXPECT_EQ(Read(path), "");
    file.Close();
    EXPECT_FALSE(file.TakeBack(1));
}

TEST_F(CaptureFileTest, CreateMakesANewEmptyFile) {
    CaptureFile file;
    file.Create(PathOf("new.cap"));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Path(), PathOf("new.cap"));
    EXPECT_TRUE(fs::exists(PathOf("new.cap")));
    EXPECT_EQ(Read(PathOf("new.cap")), "");
}

TEST_F(CaptureFileTest, CreateEmptiesAnExistingFile) {
    Put(PathOf("old.cap"), "previous run");
    CaptureFile file;
    file.Create(PathOf("old.cap"));
    EXPECT_EQ(Read(PathOf("old.cap")), "");
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_EQ(Read(PathOf("old.cap")), "new");
}

TEST_F(CaptureFileTest, WritesReachTheFileBeforeItIsClosed) {
    CaptureFile file;
    file.Create(PathOf("live.cap"));
    // The length is given because the batch contains a zero byte, at which a plain C string would
    // end.
    const std::string batch("CR1\r\n>\x10\x11\0\xff", 10);
    ASSERT_TRUE(file.Write(batch.data(), batch.size()));
    EXPECT_EQ(Read(PathOf("live.cap")), batch);
    ASSERT_TRUE(file.Write("Ts?\r", 4));
    EXPECT_EQ(Read(PathOf("live.cap")), batch + "Ts?\r");
}

TEST_F(CaptureFileTest, ALargeBatchIsWrittenWhole) {
    std::string batch(3 << 20, '\0');
    // The added i / 251 shifts the pattern by one every 251 bytes, so 3 MiB do not simply repeat
    // every 256 bytes and a lost, doubled or swapped block changes the comparison.
    for (size_t i = 0; i < batch.size(); ++i)
        batch[i] = static_cast<char>(i * 7 + i / 251);
    CaptureFile file;
    file.Create(PathOf("large.cap"));
    ASSERT_TRUE(file.Write(batch.data(), batch.size()));
    EXPECT_EQ(Read(PathOf("large.cap")), batch);
}

TEST_F(CaptureFileTest, ASecondHolderFailsAndDoesNotEmptyTheFile) {
    const std::string path = PathOf("held.cap");
    CaptureFile first;
    first.Create(path);
    ASSERT_TRUE(first.Write("kept", 4));

    CaptureFile second;
    // The refusal has to come before the file is emptied: an open that truncates first and asks
    // for the lock afterwards would destroy the 4 bytes of the first holder.
    EXPECT_EQ(CreateError(second, path),
              "Cannot create file \"" + path + "\". File held by another program");
    EXPECT_FALSE(second.IsOpen());
    EXPECT_THROW(second.Append(path), EInOutError);
    EXPECT_EQ(Read(path), "kept");

    // The refused attempts leave the first holder's lock and position alone, so its next write
    // continues after "kept".
    ASSERT_TRUE(first.Write("+more", 5));
    EXPECT_EQ(Read(path), "kept+more");
}

TEST_F(CaptureFileTest, TheFileIsFreeAgainOnceClosed) {
    const std::string path = PathOf("again.cap");
    {
        // No Close here: leaving the scope has to release the file, or the Create below would
        // throw.
        CaptureFile first;
        first.Create(path);
        ASSERT_TRUE(first.Write("one", 3));
    }
    CaptureFile second;
    second.Create(path);
    EXPECT_EQ(Read(path), "");
}

TEST_F(CaptureFileTest, AppendContinuesAtTheEnd) {
    Put(PathOf("append.cap"), "abc");
    CaptureFile file;
    file.Append(PathOf("append.cap"));
    ASSERT_TRUE(file.Write("def", 3));
    EXPECT_EQ(Read(PathOf("append.cap")), "abcdef");
}

TEST_F(CaptureFileTest, AppendCreatesAMissingFile) {
    CaptureFile file;
    file.Append(PathOf("fresh.cap"));
    ASSERT_TRUE(file.Write("x", 1));
    EXPECT_EQ(Read(PathOf("fresh.cap")), "x");
}

TEST_F(CaptureFileTest, MissingDirectoryNamesTheFullPathAndTheCause) {
    const std::string path = PathOf("no-such-dir/Vantrel.77.123.txt");
    CaptureFile file;
    EXPECT_EQ(CreateError(file, path),
              "Cannot create file \"" + path + "\". " + std::strerror(ENOENT));
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(CaptureFileTest, RelativeNameIsReportedWithItsFullPath) {
    CaptureFile file;
    // The message gives the name as resolved against the current folder, so the user can find the
    // place even if the program was started elsewhere.
    const std::string full = (fs::current_path() / "no-such-dir-vantrel/APROTERM.CAP").string();
    EXPECT_EQ(CreateError(file, "no-such-dir-vantrel/APROTERM.CAP"),
              "Cannot create file \"" + full + "\". " + std::strerror(ENOENT));
}

TEST_F(CaptureFileTest, ADirectoryCannotBeTheFile) {
    CaptureFile file;
    EXPECT_EQ(CreateError(file, m_dir.string()),
              "Cannot create file \"" + m_dir.string() + "\". " + std::strerror(EISDIR));
}

TEST_F(CaptureFileTest, AFailedCreateClosesTheFileOpenBefore) {
    CaptureFile file;
    file.Create(PathOf("first.cap"));
    // The old file is given up even though the new one cannot be opened, so the object ends closed
    // and does not go on writing to first.cap.
    EXPECT_THROW(file.Create(PathOf("missing/second.cap")), EInOutError);
    EXPECT_FALSE(file.IsOpen());
    CaptureFile other;
    other.Create(PathOf("first.cap")); // the first file was released
}

// Whoever may write the folder could plant something at a predictable name; the capture must
// neither follow it nor write into a file that has other names.
TEST_F(CaptureFileTest, WhatIsPlantedAtTheNameIsRefusedAndLeftAsItWas) {
    const std::string target = PathOf("elsewhere.txt");
    // One kind of entry put at the capture's name, and the cause that the message must end with.
    struct Row {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* reason;
    };
    const Row rows[] = {
        {"symbolic link", [&](const std::string& at) { fs::create_symlink(target, at); },
         "The name is a symbolic link"},
        {"dangling symbolic link",
         [&](const std::string& at) { fs::create_symlink(PathOf("not-yet.txt"), at); },
         "The name is a symbolic link"},
        {"hard link", [&](const std::string& at) { fs::create_hard_link(target, at); },
         "The file has other names (hard links)"},
        {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "The name is not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew in each round, before planting, because the hard link needs an existing
        // file to point to.
        Put(target, "someone else's file");
        const std::string at = PathOf("Vantrel.77.123.txt");
        row.plant(at);
        CaptureFile file;
        EXPECT_EQ(CreateError(file, at), "Cannot create file \"" + at + "\". " + row.reason);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Read(target), "someone else's file");
        // Opening a dangling link for creation would make its target, so the target's absence
        // shows that the link was not followed.
        EXPECT_FALSE(fs::exists(PathOf("not-yet.txt")));
        // For the links, Append has to refuse as Create does, and again without touching the
        // target.
        if (std::string(row.name) != "FIFO") {
            EXPECT_THROW(file.Append(at), EInOutError);
            EXPECT_EQ(Read(target), "someone else's file");
        }
        // Frees the name for the next row; for a symbolic link this removes the link and not its
        // target.
        fs::remove(at);
    }
}

TEST_F(CaptureFileTest, AFailedWriteIsReturnedWithTheCause) {
    CaptureFile closed;
    EXPECT_FALSE(closed.Write("x", 1));
    EXPECT_FALSE(closed.LastError().empty());

    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CaptureFile full;
    // Each write to this device fails with ENOSPC, which gives the full-disk error without filling
    // a disk. It is opened with Append, which accepts it although it is no regular file.
    full.Append("/dev/full");
    EXPECT_FALSE(full.Write("data", 4));
    EXPECT_EQ(full.LastError(), std::strerror(ENOSPC));
}

} // namespace
