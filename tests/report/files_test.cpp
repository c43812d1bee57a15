// Finding capture files in folders, reading them safely, writing the outputs whole.
#include "Files.h"
#include "TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// One test's folder: the constructor makes it, the destructor removes it with whatever the test
// left inside. Two in one test are two separate trees, which the link tests use to have a target
// outside the searched folder.
class TempDir {
public:
    TempDir() { path = MakeTempDir("report-files").string(); }
    ~TempDir() {
        // The error_code overloads report failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        // Owner rights come back before the removal, because a folder without them cannot be
        // listed or emptied. This touches the top folder and not what lies below it.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    // The name may hold folders, such as "sub/deeper/x.txt"; they are made on the way. A file of
    // the same name is overwritten. The stream is a temporary that closes at the end of its
    // statement, so the bytes are in the file before the path is returned.
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path p = fs::path(path) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string path;
};

// A clock reply and a total error, but no serial number, so ReadAll shows a file with this text as
// "?".
const std::string kCapture = "TS = 25/03/14,10:20:30.50 -\r\n>Total error: 1.37 degrees <<\r\n";

// Keeps the order in which the files were found, so a comparison checks order as well as names.
std::vector<std::string> Relative(const std::vector<FoundFile>& files, const std::string& base) {
    std::vector<std::string> out;
    for (const FoundFile& f : files)
        out.push_back(fs::relative(f.path, base).string());
    return out;
}

// Bytes this process has read so far, whatever from.
std::uint64_t BytesRead() {
    // Linux lists its counters here as "name: value" pairs, so the key read by >> still has its
    // colon. Reading this file adds a little to the counter itself.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Reads every file found; the captures by the name of their serial number, the rest by path.
std::map<std::string, std::string> ReadAll(const std::vector<FoundFile>& files) {
    // Both kinds are keyed by path: a problem maps to its message, a capture to its serial number,
    // or to "?" when it has none.
    std::map<std::string, std::string> out;
    for (const FoundFile& f : files) {
        const ReadResult r = ReadCapture(f);
        if (const auto* problem = std::get_if<Problem>(&r))
            out[problem->path] = problem->message;
        else
            out[f.path] = std::get<CaptureFile>(r).record.serial.value_or("?");
    }
    return out;
}

// Three names must be passed over in sub: one without the prefix, one with nothing between prefix
// and extension, and one in lower case. A name that goes on after ".txt" is passed over too. The
// contents are the same everywhere, so the name alone decides.
TEST(FindCaptures, SearchesFoldersRecursivelyForCaptureNames) {
    TempDir dir;
    dir.Write("Vantrel.1.a.txt", kCapture);
    dir.Write("sub/deeper/Vantrel.2.b.txt", kCapture);
    dir.Write("sub/notes.txt", kCapture);
    dir.Write("sub/Vantrel.txt", kCapture);
    dir.Write("sub/vantrel.3.c.txt", kCapture);
    dir.Write("other/Vantrel.4.d.txt.bak", kCapture);
    const std::string named = dir.Write("other/named-by-hand.log", kCapture);
    // The link points back to the folder it lies in, so a walk that followed it would see
    // sub/loop/loop and so on, finding the same capture again at each turn.
    fs::create_directory_symlink(fs::path(dir.path) / "sub", fs::path(dir.path) / "sub/loop");
    std::vector<Problem> problems;
    // Vantrel.1.a.txt is reached twice, through the folder and by its own path, and must keep its
    // first place. The expected list is not sorted by path: "other/named-by-hand.log" comes after
    // "sub/..." because it was named after the folder.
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
    // ASSERT and not EXPECT, since the next lines index problems[0], which does not exist if the
    // vector is empty.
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
    // Opening a FIFO for reading normally waits until some program opens it for writing. Nobody
    // does here, so a plain blocking open would hang the test instead of failing it.
    const std::string fifo = dir.path + "/Vantrel.fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path + "/Vantrel.dangling.txt";
    fs::create_symlink(dir.path + "/gone", link);
    // The binary row passes its length, 16, because the literal holds NUL bytes: without it the
    // string would end at the first of them, after 8 bytes. The messages are matched as
    // substrings.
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
        // The FoundFile is built from a path alone, with nothing recorded by a walk. This is why
        // the dangling link gives an error from opening it here, and "symbolic link, not followed"
        // when FindCaptures has found it.
        const ReadResult result = ReadCapture({r.path});
        ASSERT_TRUE(std::holds_alternative<Problem>(result));
        EXPECT_EQ(std::get<Problem>(result).path, r.path);
        EXPECT_THAT(std::get<Problem>(result).message, HasSubstr(r.message));
    }
}

// The walk returns links as found files and reports no problem; the refusal comes later, from
// ReadCapture. A link thus still turns up by name in the results instead of silently missing.
TEST(FindCaptures, LinksFoundWhileWalkingAreNamedNotFollowed) {
    TempDir dir, elsewhere;
    // A serial number that is nowhere else in this test: if a link were followed, ReadAll would
    // give "SECRET" for it in place of the message.
    const std::string secret =
        elsewhere.Write("Vantrel.9.txt", "    Instrument S/N:  SECRET  Frequency:\r\n");
    const std::string good = dir.Write("caps/Vantrel.1.txt", kCapture);
    const std::string caps = dir.path + "/caps";
    struct Row {
        const char* name;
        std::string link;
        std::string to;
    };
    // The targets differ on purpose: a capture outside, a folder, nothing at all, and a good
    // capture next to the link. The answer is the same for all four, so it depends on the link and
    // not on where it leads.
    const Row rows[] = {
        {"link to another's capture", caps + "/Vantrel.2.txt", secret},
        {"link to a folder, named like a capture", caps + "/Vantrel.3.txt", elsewhere.path},
        {"dangling link", caps + "/Vantrel.4.txt", elsewhere.path + "/gone"},
        {"link to a capture of the same folder", caps + "/Vantrel.5.txt", good},
    };
    for (const Row& r : rows)
        fs::create_symlink(r.to, r.link);
    std::vector<Problem> problems;
    const auto found = FindCaptures({caps}, problems);
    EXPECT_TRUE(problems.empty());
    const auto read = ReadAll(found);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Checked before the lookup below, because at() throws for a path that is not in the map.
        ASSERT_EQ(read.count(r.link), 1u);
        EXPECT_EQ(read.at(r.link), "symbolic link, not followed");
    }
    // Four links and the one real capture make 5. A sixth entry would mean that the walk had
    // entered the linked folder and found Vantrel.9.txt there.
    EXPECT_EQ(read.size(), std::size(rows) + 1);
    EXPECT_EQ(read.count(good), 1u);
}

// Changes the tree between FindCaptures and ReadCapture. A path alone cannot show the third swap,
// where another real folder with the same sub/Vantrel.1.txt takes the name, so the FoundFile has
// to carry something more from the walk.
TEST(ReadCapture, ANameSwappedAfterTheWalkLeadsNowhereElse) {
    TempDir dir, elsewhere;
    elsewhere.Write("sub/Vantrel.1.txt", "    Instrument S/N:  SECRET  Frequency:\r\n");
    const std::string named = dir.path + "/named";
    const std::string file = dir.Write("named/sub/Vantrel.1.txt", kCapture);
    struct Row {
        const char* name;
        // The path that is moved aside to ".old"; "to" then takes its place, as the target of a
        // link or by being renamed, depending on the flag below.
        std::string swapped;
        std::string to;
        bool link;
        const char* message;
    };
    const Row rows[] = {
        {"the file, for a link", file, elsewhere.path + "/sub/Vantrel.1.txt", true,
         "symbolic link, not followed"},
        {"its folder, for a link", named + "/sub", elsewhere.path + "/sub", true,
         "named/sub is no longer a folder (a link is not followed)"},
        {"the folder named, for another folder", named, elsewhere.path, false,
         "named changed while it was read; try again"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<Problem> problems;
        const auto found = FindCaptures({named}, problems);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].path, file);
        fs::rename(r.swapped, r.swapped + ".old");
        if (r.link)
            fs::create_symlink(r.to, r.swapped);
        else
            fs::rename(r.to, r.swapped);
        const ReadResult result = ReadCapture(found[0]);
        ASSERT_TRUE(std::holds_alternative<Problem>(result));
        EXPECT_EQ(std::get<Problem>(result).path, file);
        EXPECT_THAT(std::get<Problem>(result).message, HasSubstr(r.message));
        // Undoes the swap for the next row. Removing a symbolic link leaves its target alone; the
        // folder that was moved in goes back to elsewhere, where its TempDir will remove it.
        if (r.link)
            fs::remove(r.swapped);
        else
            fs::rename(r.swapped, r.to);
        fs::rename(r.swapped + ".old", r.swapped);
        // The same FoundFile reads well again once the original is back under its name. Renaming a
        // file or folder away and back therefore does not count as a change.
        EXPECT_TRUE(std::holds_alternative<CaptureFile>(ReadCapture(found[0])));
    }
}

TEST(ReadCapture, StopsOnceTheVerdictCannotChange) {
    TempDir dir;
    struct Row {
        const char* name;
        std::string head;
        std::uint64_t size;
        const char* message;
    };
    // The first row is 1 GiB of zeros. The second starts as a good capture and is one byte longer
    // than kMaxBytes, so its start gives no reason to refuse it.
    const Row rows[] = {
        {"zeros: binary within the first block", "", std::uint64_t{1} << 30,
         "binary data, not a capture"},
        {"a capture's start, then more than any capture holds", kCapture,
         CaptureReading::kMaxBytes + 1, "over 4 GiB, not a capture"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.Write("Vantrel.7.250314102030.46.txt", r.head);
        // Growing a file with truncate leaves a hole that reads as zeros and takes no disk space,
        // so gigabytes cost the test nothing.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(r.size)), 0) << "sparse";
        const std::uint64_t before = BytesRead();
        const ReadResult result = ReadCapture({path});
        // The limit is 1 MiB, with ample room for the counter's own reads. For the second row the
        // verdict must come from the file's size, since so few bytes could not show that it passes
        // 4 GiB.
        EXPECT_LT(BytesRead() - before, std::uint64_t{1} << 20) << "read on to its end";
        ASSERT_TRUE(std::holds_alternative<Problem>(result));
        EXPECT_EQ(std::get<Problem>(result).message, r.message);
    }
}

TEST(CaptureReading, ReadsACaptureToItsEndUnlessBinaryFromItsStart) {
    // 204800 bytes, a little over three blocks of 65536, so these zeros reach well past the first
    // block.
    const std::string zeros(200 * 1024, '\0');
    struct Row {
        const char* name;
        std::string text;
        const char* verdict; // the last total error, or the problem
    };
    // Zeros make a file binary when they fill its start before any reply. A NUL with a reply close
    // behind it, or zeros after a reply, do not, and reading goes on so that the last total error
    // counts.
    const Row rows[] = {
        {"a NUL before the first reply, in the first block", std::string(1, '\0') + kCapture,
         "1.37 degrees"},
        {"zeros after the replies, then the last total error",
         kCapture + zeros + "Total error: 2.50 degrees <<\r\n", "2.50 degrees"},
        {"a long text capture",
         kCapture + std::string(300 * 1024, 'x') + "\r\nTotal error: 0.80 degrees <<\r\n",
         "0.80 degrees"},
        {"zeros past the first block before any reply", zeros + kCapture,
         "binary data, not a capture"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // In blocks of every kind of size: the verdict is the same however the bytes come.
        for (const size_t block : {size_t{1000}, size_t{65536}, r.text.size()}) {
            CaptureReading reading;
            // Feeds until the text ends or the verdict is settled, with the last block cut to what
            // is left. The second row has 204890 bytes: in blocks of 65536 that is three full
            // feeds and one of 8282.
            for (size_t at = 0; at < r.text.size() && !reading.Settled(); at += block)
                reading.Feed(r.text.data() + at, std::min(block, r.text.size() - at));
            const ReadResult result = reading.Verdict({});
            // One expected text serves both outcomes. If a good capture were refused, the
            // problem's message would be compared with its total error and the row would fail.
            if (const auto* problem = std::get_if<Problem>(&result))
                EXPECT_EQ(problem->message, r.verdict);
            else
                EXPECT_EQ(std::get<CaptureFile>(result).record.totalError, r.verdict);
        }
    }
}

TEST(ReadCapture, UnreadableFile) {
    // Root may open a file whatever its mode, so taking all permissions away below would not
    // produce the error under test.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root; the command-line test runs this case as "
                        "another user";
    TempDir dir;
    const std::string path = dir.Write("Vantrel.x.txt", kCapture);
    ::chmod(path.c_str(), 0);
    const ReadResult result = ReadCapture({path});
    ASSERT_TRUE(std::holds_alternative<Problem>(result));
    EXPECT_THAT(std::get<Problem>(result).message, HasSubstr("Permission denied"));
}

TEST(ReadCapture, ReadsRecordAndModificationTime) {
    TempDir dir;
    const std::string path = dir.Write("Vantrel.1.txt", kCapture);
    // utimensat takes the access time first and the modification time second; "written" must come
    // from the second, in whole seconds.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const ReadResult result = ReadCapture({path});
    ASSERT_TRUE(std::holds_alternative<CaptureFile>(result));
    const CaptureFile& f = std::get<CaptureFile>(result);
    EXPECT_EQ(f.written, 1700000000);
    EXPECT_EQ(f.record.clock, "25/03/14,10:20:30.50");
    EXPECT_EQ(f.record.totalError, "1.37 degrees");
}

// The name is replaced and not the file it points to: report.csv ends as a regular file with the
// new text, while the link's target keeps its old one.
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
    // Replacing the name, as for a regular file, would put a plain file where the device was;
    // hence the check after each write that the device is still there.
    EXPECT_EQ(WriteOutput("/dev/null", "x"), "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Linux lets /dev/full be opened but fails each write for lack of space, so this covers an
    // error that shows up after the open.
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
    // With O_NONBLOCK this open returns although nobody is writing yet. Holding a read end is what
    // lets the next WriteOutput succeed, and the pipe buffers the text, so one thread can write
    // first and read afterwards.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(WriteOutput(fifo, "report"), "");
    // Filled with zeros and longer than the 6 bytes expected, so the text read is terminated for
    // the string comparison.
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
    // 24 folders with names of 200 characters, each with a slash, add 4824 characters, past
    // Linux's limit of 4096 for one path. Each mkdirat passes a single short name, so the limit
    // does not stop the setup.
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
    // The near capture is still found: a folder too deep to open becomes a problem and does not
    // end the search.
    EXPECT_EQ(files.size(), 1u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].message, HasSubstr("path longer than the system allows"));
    // The reported path is the long one, not cut to some shorter length.
    EXPECT_GT(problems[0].path.size(), 4000u);
    // Removing it needs the same steps; remove_all in the fixture cannot reach that deep.
    fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    // fds[0] is the test's folder and fds[i] the folder i levels down, so 24 steps give 25
    // descriptors.
    std::vector<int> fds{fd};
    for (int i = 0; i < 24; ++i)
        fds.push_back(::openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "Vantrel.deep.txt", 0);
    // Goes from the deepest folder up, as rmdir takes only empty folders; each is removed by name
    // through its parent, fds[i - 1].
    for (int i = 24; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

// A folder that is not there is named, with what to do, by the check before anything is written
// and by the write itself; a file where a folder should be is named too.
TEST(WriteOutput, AFolderThatIsNotThereIsNamedAndNothingIsLeft) {
    TempDir dir;
    const std::string file = dir.Write("plain", "x");
    // With "/a/b/report.csv" and neither folder there, the message names /a/b, the folder the file
    // would go into, and not the first missing one, /a.
    const struct {
        const char* name;
        std::string output;
        std::string error;
    } rows[] = {
        {"missing folder", dir.path + "/no-such-folder/report.csv",
         "cannot write: the folder " + dir.path +
             "/no-such-folder does not exist; make it first, or name a file in a folder that "
             "exists"},
        {"missing folder below a missing one", dir.path + "/a/b/report.csv",
         "cannot write: the folder " + dir.path +
             "/a/b does not exist; make it first, or name a file in a folder that exists"},
        {"a file where the folder should be", file + "/report.csv",
         "cannot write: " + file + " is not a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The check and the write must give the same text, so a user reads one explanation
        // whichever of them meets the fault first.
        EXPECT_EQ(OutputFolderError(row.output), row.error);
        EXPECT_EQ(WriteOutput(row.output, "x"), row.error);
    }
    EXPECT_EQ(OutputFolderError(dir.path + "/report.csv"), "") << "a folder that is there";
    // A name with no folder part counts as lying in the current folder, which exists.
    EXPECT_EQ(OutputFolderError("report.csv"), "") << "the current folder";
    // Only the file made by the test remains: the refused writes left no temporary file and made
    // none of the missing folders.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path), {}),
              std::vector<fs::path>{file});
}

} // namespace
