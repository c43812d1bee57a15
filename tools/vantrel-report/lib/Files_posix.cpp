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
#include <random>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

struct Finder {
    std::vector<std::string> files;
    std::vector<Problem>& problems;
    std::set<FileId> seen;

    void AddFile(const std::string& path) {
        struct stat st {};
        // A file that cannot be looked at is still listed: reading it reports why.
        if (::stat(path.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            return;
        files.push_back(path);
    }

    void Add(const fs::path& path, std::error_code ec, const std::string& what) {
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
        if (ec)
            Add(folder, ec, "cannot read folder");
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

std::vector<std::string> FindCaptures(const std::vector<std::string>& paths,
                                      std::vector<Problem>& problems) {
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
    if (::fstat(fd, &st) != 0)
        return Problem{path, "cannot read: " + ErrnoText(errno)};
    if (!S_ISREG(st.st_mode))
        return Problem{path, "not a regular file"};

    CaptureFile file;
    file.path = path;
    // Where the file read really is ("link/.." is beside the link's target), for the page's link.
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (const ssize_t n = ::readlink(self.c_str(), real, sizeof real); n > 0 && real[0] == '/')
        file.realPath.assign(real, static_cast<size_t>(n));
    file.written = st.st_mtime;
    CaptureReading reading;
    static thread_local char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Problem{path, "cannot read: " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        reading.Feed(buf, static_cast<size_t>(n));
    }
    return reading.Verdict(std::move(file));
}

namespace {

std::string WriteAllTo(int fd, const std::string& content) {
    const int err = WriteAll(fd, content);
    return err == 0 ? std::string() : ErrnoText(err);
}

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

FileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// The kernel's protected symlinks and FIFOs rule, extended to folders a group shares: in a folder
// others may write in, only our own entries and the folder owner's are followed or opened.
bool OthersEntryInSharedFolder(const struct stat& folder, const struct stat& entry) {
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) != 0;
    return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

std::string OthersEntryText(const struct stat& entry) {
    return std::string(S_ISLNK(entry.st_mode) ? "is a link" : "is a FIFO") +
           " that belongs to another account (uid " + std::to_string(entry.st_uid) +
           ") in a folder others may write in; it is not followed or written. Remove it, or "
           "name a file in a folder of your own";
}

// The same file as this process's standard output or error: given to it by its caller.
bool IsOwnOutput(const struct stat& st) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (::fstat(fd, &own) == 0 && IdOf(own) == IdOf(st))
            return true;
    }
    return false;
}

mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A private new file in `dir` with a name that starts ".<name>."; its name goes to `temp`.
int CreateTemporary(int dir, const std::string& name, std::string& temp) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = "." + name + ".";
        for (int i = 0; i < 6; ++i)
            temp += kChars[random() % (sizeof kChars - 1)];
        const int fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string WriteWhole(int dir, const std::string& name, const std::string& content) {
    std::string temp;
    const int fd = CreateTemporary(dir, name, temp);
    if (fd < 0)
        return "cannot write: " + ErrnoText(errno);
    std::string error = WriteAllTo(fd, content);
    // Made private; a report is an ordinary file, subject to the umask.
    if (error.empty() && ::fchmod(fd, 0666 & ~Umask()) != 0)
        error = ErrnoText(errno);
    // A full disk may show only at close (NFS) or at the flush: both count.
    if (error.empty() && ::fsync(fd) != 0 && errno != EINVAL)
        error = ErrnoText(errno);
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText(errno);
    if (error.empty() && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        error = ErrnoText(errno);
    if (!error.empty()) {
        ::unlinkat(dir, temp.c_str(), 0);
        return "cannot write: " + error;
    }
    return {};
}

std::string WriteInPlace(int fd, const std::string& content) {
    std::string error;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        error = ErrnoText(errno);
    if (error.empty())
        error = WriteAllTo(fd, content);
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

std::string OpenError(int err) {
    // Non-blocking, so that a FIFO with no reader is an error instead of a wait.
    if (err == ENXIO)
        return "cannot write: no program is reading this FIFO";
    return err == EISDIR ? Refused(S_IFDIR) : "cannot write: " + ErrnoText(err);
}

// What was opened for an output that is a device or FIFO, or a link: written in place when it is
// a device or FIFO; a regular file is replaced, unless it is this process's own output.
std::string WriteOpened(int fd, int dir, const std::string& name, const std::string& content,
                        const std::set<FileId>& inputs) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return "cannot write: " + ErrnoText(err);
    }
    if (inputs.count(IdOf(st)) != 0 ||
        (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        return inputs.count(IdOf(st)) != 0 ? std::string(kOutputIsAnInput) : Refused(st.st_mode);
    }
    if (!S_ISREG(st.st_mode))
        return WriteInPlace(fd, content);
    if (IsOwnOutput(st) && ::fcntl(fd, F_SETFL, O_APPEND) == 0)
        return WriteInPlace(fd, content);
    ::close(fd);
    return WriteWhole(dir, name, content);
}

// The folder of `path`, opened, and the last part of its name.
int OpenFolder(const std::string& path, std::string& name) {
    const fs::path p(path);
    name = p.filename().string();
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

std::set<FileId> FileIds(const std::vector<std::string>& paths) {
    std::set<FileId> ids;
    for (const std::string& path : paths)
        if (struct stat st{}; ::stat(path.c_str(), &st) == 0)
            ids.insert(IdOf(st));
    return ids;
}

std::string OutputIsAnInput(const std::string& path, const std::set<FileId>& inputs) {
    struct stat st {};
    const bool is = (::stat(path.c_str(), &st) == 0 && inputs.count(IdOf(st)) != 0) ||
                    (::lstat(path.c_str(), &st) == 0 && inputs.count(IdOf(st)) != 0);
    return is ? std::string(kOutputIsAnInput) : std::string();
}

std::string WriteOutput(const std::string& path, const std::string& content,
                        const std::set<FileId>& inputs) {
    std::string name;
    const Fd dir(OpenFolder(path, name));
    if (dir.fd < 0)
        return "cannot write: " + ErrnoText(errno);
    if (name.empty() || name == "." || name == "..")
        return Refused(S_IFDIR);
    // The entry itself, never followed, held so that the checks below are on what is used.
    const Fd entry(::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.fd < 0)
        return errno == ENOENT ? WriteWhole(dir.fd, name, content)
                               : "cannot write: " + ErrnoText(errno);
    struct stat folder {
    }, st{};
    if (::fstat(dir.fd, &folder) != 0 || ::fstat(entry.fd, &st) != 0)
        return "cannot write: " + ErrnoText(errno);
    if (inputs.count(IdOf(st)) != 0)
        return std::string(kOutputIsAnInput);
    if (S_ISREG(st.st_mode))
        return WriteWhole(dir.fd, name, content);
    if (!S_ISLNK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return Refused(st.st_mode);
    if (!S_ISCHR(st.st_mode) && OthersEntryInSharedFolder(folder, st))
        return OthersEntryText(st);
    int fd = -1;
    if (S_ISLNK(st.st_mode)) {
        // Followed through the very link looked at: its target, read from its descriptor.
        char to[PATH_MAX];
        const ssize_t n = ::readlinkat(entry.fd, "", to, sizeof to - 1);
        if (n < 0)
            return "cannot read the link: " + ErrnoText(errno);
        to[n] = '\0';
        fd = ::openat(dir.fd, to, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            return WriteWhole(dir.fd, name, content); // dangling: replaced, never followed
    } else {
        fd = ::openat(dir.fd, name.c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || IdOf(opened) != IdOf(st))) {
            ::close(fd);
            return "cannot write: it changed while it was opened; try again";
        }
    }
    if (fd < 0)
        return OpenError(errno);
    return WriteOpened(fd, dir.fd, name, content, inputs);
}
