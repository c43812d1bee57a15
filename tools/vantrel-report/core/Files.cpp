/*
 * Finds capture files, reads them into records and writes reports to files, devices or pipes.
 * FindCaptures walks the given paths with one Finder, whose list and set of seen files span all of
 * them; ReadCapture then takes one path at a time and returns either a record or a Problem.
 * WriteOutput looks at what the output path is and picks WriteWhole, WriteInPlace or a refusal.
 * Failures come back as texts or Problems, so one bad file need not stop the others.
 */
#include "Files.h"

#include "WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Finder {
    std::vector<std::string> files;
    // The caller's list, added to and never cleared here.
    std::vector<Problem>& problems;
    std::set<FileId> seen;

    // stat follows links, so a link and its target, or two hard links, give the same device and
    // inode; the path met first is the one kept.
    void AddFile(const std::string& path) {
        struct stat st {};
        // A file that cannot be looked at is still listed: reading it reports why.
        if (::stat(path.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            return;
        files.push_back(path);
    }

    void Add(const fs::path& path, std::error_code ec, const std::string& what) {
        // A path over the limit is reported with its length in bytes, which explains the failure
        // better than the system's message alone.
        problems.push_back({path.string(), ec == std::errc::filename_too_long
                                               ? "path longer than the system allows (" +
                                                     std::to_string(path.native().size()) +
                                                     " bytes): " + what
                                               : what + ": " + ec.message()});
    }

    void Walk(const fs::path& folder) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            Add(folder, ec, "cannot read folder");
            return;
        }
        std::vector<fs::path> files_here, folders;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            const fs::path& p = it->path();
            std::error_code sec;
            // The link itself is looked at, not its target: a link to a folder is therefore never
            // walked, and gets into the list only if its own name is a capture's.
            const fs::file_status st = it->symlink_status(sec);
            if (sec) {
                // Dropping it silently would leave a hole in the report no one sees.
                Add(p, sec, "cannot look at it");
                continue;
            }
            if (fs::is_directory(st))
                folders.push_back(p);
            else if (IsCaptureName(p.filename().string()))
                files_here.push_back(p);
        }
        // A failed increment also ends the loop by turning the iterator into the end, so the error
        // is picked up here. What was found before it is still used.
        if (ec)
            Add(folder, ec, "cannot read folder");
        // Folders list their entries in no set order; sorting makes the result repeatable, with a
        // folder's own files ahead of those in its subfolders.
        std::sort(files_here.begin(), files_here.end());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& p : files_here)
            AddFile(p.string());
        for (const fs::path& p : folders)
            Walk(p);
    }
};

std::string ErrnoText(int err) {
    return std::strerror(err);
}

} // namespace

bool IsCaptureName(std::string_view name) {
    constexpr std::string_view kHead = "Vantrel.", kTail = ".txt";
    // The length must exceed 8 + 4, so that something stands between head and tail. "Vantrel.txt",
    // with 11 characters, would otherwise match by using its one dot twice.
    return name.size() > kHead.size() + kTail.size() && name.substr(0, kHead.size()) == kHead &&
           name.substr(name.size() - kTail.size()) == kTail;
}

std::vector<std::string> FindCaptures(const std::vector<std::string>& paths,
                                      std::vector<Problem>& problems) {
    // One Finder for all the paths, so a file named directly and met again inside a folder is
    // listed once.
    Finder finder{{}, problems, {}};
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            // A dangling link or a file in an unreadable folder: reading it says why.
            if (err == ENOENT && ::lstat(path.c_str(), &st) != 0)
                problems.push_back({path, "no such file or folder"});
            else
                finder.AddFile(path);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            finder.Walk(path);
        else
            finder.AddFile(path);
    }
    return std::move(finder.files);
}

ReadResult ReadCapture(const std::string& path) {
    // Non-blocking, so that a FIFO named like a capture cannot hold the report up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Problem{path, "cannot open: " + ErrnoText(errno)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asking the descriptor and not the path makes sure that the file checked is the file read.
    if (::fstat(fd, &st) != 0)
        return Problem{path, "cannot read: " + ErrnoText(errno)};
    if (!S_ISREG(st.st_mode))
        return Problem{path, "not a regular file"};

    CaptureFile file;
    file.path = path;
    file.written = st.st_mtime;
    CaptureReader reader;
    // 64 KiB kept off the stack and reused from call to call, one buffer for each thread.
    static thread_local char buf[1 << 16];
    size_t total = 0;
    bool nul = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Problem{path, "cannot read: " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        // Zero bytes only choose the message below: a file with a usable packet is accepted even
        // if it holds some.
        nul = nul || std::memchr(buf, 0, size) != nullptr;
        // A block can end in the middle of a line, so one reader is fed the whole file in order
        // and asked for its result only at the end.
        reader.Feed(buf, size);
        total += size;
    }
    file.record = reader.Result();
    if (!file.record.AnyPacket()) {
        if (total == 0)
            return Problem{path, "empty file, not a capture"};
        if (nul)
            return Problem{path, "binary data, not a capture"};
        return Problem{path, "no serial number, clock reading, total error or pass report in it: "
                             "not a capture"};
    }
    return file;
}

std::string WriteAllTo(int fd, const std::string& content) {
    const int err = WriteAll(fd, content);
    return err == 0 ? std::string() : ErrnoText(err);
}

namespace {

std::string WriteWhole(const std::string& path, const std::string& content) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // For "out/report.csv" the pattern is "out/.report.csv.XXXXXX". It has to be in the target's
    // own folder because rename cannot move a file between file systems.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot write: " + ErrnoText(errno);
    std::string error = WriteAllTo(fd, content);
    // mkstemp makes the file private; a report is an ordinary file, subject to the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives 0644. The mode is set before the rename, so the report never shows
    // under its own name with the private one.
    if (error.empty() && ::fchmod(fd, 0666 & ~mask) != 0)
        error = ErrnoText(errno);
    // A full disk may show only at close (NFS) or at the flush: both count.
    if (error.empty() && ::fsync(fd) != 0 && errno != EINVAL)
        error = ErrnoText(errno);
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText(errno);
    // The rename is the last step and swaps the file in at once: until then a report already at
    // path is untouched, and after any earlier error it stays.
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        error = ErrnoText(errno);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return "cannot write: " + error;
    }
    return {};
}

std::string WriteInPlace(const std::string& path, const std::string& content, int flags) {
    // Non-blocking open, so that a FIFO with no reader is an error instead of a wait.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return errno == ENXIO ? "cannot write: no program is reading this FIFO"
                              : "cannot write: " + ErrnoText(errno);
    std::string error;
    const int fl = ::fcntl(fd, F_GETFL);
    // Non-blocking was wanted for the open alone. Left on, a reader slower than this program would
    // make writes fail with EAGAIN instead of waiting.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        error = ErrnoText(errno);
    if (error.empty())
        error = WriteAllTo(fd, content);
    // The descriptor is closed whatever happened before, but the first error is the one reported.
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText(errno);
    return error.empty() ? error : "cannot write: " + error;
}

std::string Refused(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a folder; name a file to write";
    if (S_ISBLK(mode))
        return "is a block device (a disk); a report is not written onto one";
    return "is a socket or other special file; name a regular file, a device or a FIFO";
}

} // namespace

std::string WriteOutput(const std::string& path, const std::string& content) {
    struct stat link {};
    // lstat sees a link as a link, so the cases down to the refusal deal with the path itself and
    // those after it with a link's target.
    if (::lstat(path.c_str(), &link) != 0)
        return WriteWhole(path, content); // a new file; a missing folder is named there
    if (S_ISREG(link.st_mode))
        return WriteWhole(path, content);
    if (S_ISCHR(link.st_mode) || S_ISFIFO(link.st_mode))
        return WriteInPlace(path, content, O_TRUNC);
    if (!S_ISLNK(link.st_mode))
        return Refused(link.st_mode);
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return WriteWhole(path, content); // dangling: replaced, never followed to create
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode))
        return WriteInPlace(path, content, O_TRUNC);
    if (S_ISREG(target.st_mode)) {
        // A descriptor of this very process (/dev/stdout, /dev/fd/1 on a file): appended, as
        // `cat >> /dev/stdout` would, so nothing already written there is lost.
        char to[PATH_MAX];
        // /dev/stdout usually links to /proc/self/fd/1, which this text shows. For /dev/fd/1 the
        // link's text is the open file's own path, and only its folder, once resolved, turns out
        // to lie in /proc. Hence both tests. readlink adds no terminating zero, so n gives the
        // length.
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        std::error_code ec;
        const std::string folder =
            fs::canonical(fs::path(path).parent_path().empty() ? fs::path(".")
                                                               : fs::path(path).parent_path(),
                          ec)
                .string();
        if ((n > 0 && std::string_view(to, static_cast<size_t>(n)).rfind("/proc/", 0) == 0) ||
            (!ec && folder.rfind("/proc/", 0) == 0))
            return WriteInPlace(path, content, O_APPEND);
        return WriteWhole(path, content);
    }
    return Refused(target.st_mode);
}
