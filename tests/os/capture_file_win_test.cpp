// Windows only: the capture file held without sharing, the system's own error texts, and a disk
// that runs full (a small folder the Wine run mounts; see tests/windows).
#include "CaptureFile.h"
#include "Exceptions.h"
#include "SystemMessage.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder and the means to act as another program: Put and Read use
// standard streams, OpenShared a plain system handle. OpenError and Expected supply the two sides
// of each comparison of error messages.
class CaptureFileWinTest : public testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("vantrel-capture"); }
    void TearDown() override {
        // Windows does not delete a file that is still open without delete sharing; with the error
        // code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string PathOf(const char* name) const { return (m_dir / name).string(); }

    static void Put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Call it after the capture is closed: while CaptureFile holds the file, this open is refused
    // and the marker text comes back instead of the content.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "<cannot open>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Another program's handle: a reader that lets everyone else read and write.
    static HANDLE OpenShared(const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The flag picks Append instead of Create. Both are held to the same "Cannot create file"
    // wording, so one Expected serves for either.
    static std::string OpenError(CaptureFile& file, const std::string& path, bool append = false) {
        try {
            append ? file.Append(path) : file.Create(path);
        } catch (const EInOutError& e) {
            return e.Message();
        }
        return "";
    }
    static std::string Expected(const std::string& path, unsigned long code) {
        return "Cannot create file \"" + path + "\". " + SystemMessage(code);
    }

    fs::path m_dir;
};

TEST_F(CaptureFileWinTest, CreateMakesANewEmptyFileAndEmptiesAnOldOne) {
    Put(PathOf("old.cap"), "previous run");
    // The old content is longer than "new", so a file that was overwritten but not emptied would
    // keep a tail and fail the comparison.
    for (const char* name : {"new.cap", "old.cap"}) {
        SCOPED_TRACE(name);
        CaptureFile file;
        file.Create(PathOf(name));
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Path(), PathOf(name));
        ASSERT_TRUE(file.Write("new", 3));
        file.Close();
        EXPECT_EQ(Read(PathOf(name)), "new");
    }
}

TEST_F(CaptureFileWinTest, ABatchIsWrittenWholeWithEveryByteValue) {
    std::string batch(3 << 20, '\0');
    // Runs through all 256 byte values, with a shift every 251 bytes so that misplaced blocks are
    // noticed.
    for (size_t i = 0; i < batch.size(); ++i)
        batch[i] = static_cast<char>(i * 7 + i / 251);
    CaptureFile file;
    file.Create(PathOf("large.cap"));
    ASSERT_TRUE(file.Write(batch.data(), batch.size()));
    ASSERT_TRUE(file.Write("\r\n\x1a", 3)) << "no text-mode translation, no end-of-file mark";
    file.Close();
    EXPECT_EQ(Read(PathOf("large.cap")), batch + "\r\n\x1a");
}

TEST_F(CaptureFileWinTest, AFileHeldByAnotherOpenerIsRefusedAndLeftUntouched) {
    const std::string path = PathOf("held.cap");
    Put(path, "theirs");
    // This handle shares reading and writing, and the capture is refused all the same: it asks for
    // the file without sharing, which a handle already open rules out.
    const HANDLE other = OpenShared(path);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    CaptureFile file;
    EXPECT_EQ(OpenError(file, path), Expected(path, ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(OpenError(file, path, true), Expected(path, ERROR_SHARING_VIOLATION));
    CloseHandle(other);
    EXPECT_EQ(Read(path), "theirs");
}

TEST_F(CaptureFileWinTest, WhileHeldNobodyElseOpensTheFile) {
    const std::string path = PathOf("ours.cap");
    CaptureFile first;
    first.Create(path);
    ASSERT_TRUE(first.Write("kept", 4));

    EXPECT_EQ(OpenShared(path), INVALID_HANDLE_VALUE);
    // Read straight after the failed open, before another system call can replace the code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CaptureFile second;
    EXPECT_EQ(OpenError(second, path), Expected(path, ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(second.IsOpen());

    // The first holder's handle still works after two refused opens by others.
    ASSERT_TRUE(first.Write("+more", 5));
    first.Close();
    EXPECT_EQ(Read(path), "kept+more");
    second.Create(path);
    EXPECT_TRUE(second.IsOpen()) << "free again once closed";
}

TEST_F(CaptureFileWinTest, AppendContinuesAtTheEndOrCreates) {
    Put(PathOf("append.cap"), "abc");
    for (const char* name : {"append.cap", "fresh.cap"}) {
        CaptureFile file;
        file.Append(PathOf(name));
        ASSERT_TRUE(file.Write("def", 3));
    }
    EXPECT_EQ(Read(PathOf("append.cap")), "abcdef");
    EXPECT_EQ(Read(PathOf("fresh.cap")), "def");
}

TEST_F(CaptureFileWinTest, FailuresNameTheFullPathAndTheSystemsCause) {
    const std::string cwd = fs::current_path().string();
    // The root of a drive already ends in a backslash: "C:\" needs none added, "C:\work" does.
    const std::string sep = cwd.ends_with('\\') ? "" : "\\";
    // path is what the caller passes, full is how the message must show it: made absolute, and
    // with forward slashes turned into backslashes, so "/missing/x.cap" is reported as
    // "\missing\x.cap".
    struct Case {
        const char* name;
        std::string path;
        std::string full;
        unsigned long code;
    };
    const Case cases[] = {
        {"folder that does not exist", PathOf("no-such-dir\\Vantrel.77.123.txt"),
         PathOf("no-such-dir\\Vantrel.77.123.txt"), ERROR_PATH_NOT_FOUND},
        {"relative name", "no-such-dir-vantrel\\APROTERM.CAP",
         cwd + sep + "no-such-dir-vantrel\\APROTERM.CAP", ERROR_PATH_NOT_FOUND},
        {"forward slashes", m_dir.string() + "/missing/x.cap", m_dir.string() + "\\missing\\x.cap",
         ERROR_PATH_NOT_FOUND},
        {"a folder", m_dir.string(), m_dir.string(), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFile file;
        EXPECT_EQ(OpenError(file, c.path), Expected(c.full, c.code));
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(CaptureFileWinTest, AFailedCreateReleasesTheFileOpenBefore) {
    CaptureFile file;
    file.Create(PathOf("first.cap"));
    // The first file is let go although the second cannot be created; the Create by another object
    // below would throw if it were still held.
    EXPECT_THROW(file.Create(PathOf("missing\\second.cap")), EInOutError);
    EXPECT_FALSE(file.IsOpen());
    CaptureFile other;
    other.Create(PathOf("first.cap"));
    EXPECT_TRUE(other.IsOpen());
}

TEST_F(CaptureFileWinTest, AFullDiskFailsTheWriteWithTheCause) {
    CaptureFile closed;
    EXPECT_FALSE(closed.Write("x", 1));
    // A write without an open file reports the system's invalid-handle text, so LastError has a
    // cause even when no file was ever opened.
    EXPECT_EQ(closed.LastError(), SystemMessage(ERROR_INVALID_HANDLE));

    const char* small = std::getenv("VANTREL_TEST_FULL_DIR");
    // Unset and empty both mean that there is no small disk, and the rest of the test is skipped.
    if (!small || !*small)
        GTEST_SKIP() << "no small disk to fill: VANTREL_TEST_FULL_DIR names none (the Wine run "
                        "mounts a small tmpfs only when it runs as root)";
    const std::string path = std::string(small) + "\\full.cap";
    CaptureFile file;
    file.Create(path);
    const std::string batch(1 << 20, 'x'); // larger than the whole disk
    EXPECT_FALSE(file.Write(batch.data(), batch.size()));
    EXPECT_EQ(file.LastError(), SystemMessage(ERROR_DISK_FULL));
    // A failed write does not close the file by itself.
    EXPECT_TRUE(file.IsOpen()) << "the owner decides what to do";
    // Closed before deleting, as the file is held without sharing; the deletion gives the small
    // disk its space back for the next run.
    file.Close();
    DeleteFileA(path.c_str());
}

} // namespace
